/*
 * Checks the plug-in's small helpers around files and adapter lists: which adapters count as a
 * VPN, how connection metadata is stored and read back, which folders are used and how temporary
 * configurations are written. The files go to temporary folders or to those of a fake, so no test
 * depends on another.
 */
#include "plugin_files.h"
#include "plugin_test_support.h"
#include "system_scans.h"

#include <gtest/gtest.h>

#include "platform/fake_folders.h"

namespace tovrin::corvel_native {
namespace {

using platform::NetworkAdapter;

TEST(KnownVpnAdapterTest, TypesAndNamesFromTheTable) {
  struct Case {
    NetworkAdapter adapter;
    bool known;
  };
  // The type alone can decide (23 for ppp0, 131 for sit1), or else the text: type 6 is known with
  // "WireGuard Tunnel" as its description but not with "virtio_net". An empty name and description
  // match nothing.
  const Case cases[] = {
      {{"ppp0", "", 23, true}, true},
      {{"sit1", "", 131, true}, true},
      {{"eth1", "WireGuard Tunnel", 6, true}, true},
      {{"TAP-Windows Adapter V9", "", 6, true}, true},
      {{"eth2", "tap-win32", 6, true}, true},
      {{"QUILLON", "", 1, true}, true},
      {{"tovrin0", "", 1, true}, true},
      {{"wintun", "", 1, true}, true},
      {{"eth0", "virtio_net", 6, true}, false},
      {{"lo", "", 24, true}, false},
      {{"", "", 1, true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isKnownVpnAdapter(&c.adapter), c.known) << c.adapter.name << "/" << c.adapter.description;
  }
  EXPECT_FALSE(isKnownVpnAdapter(nullptr));
  EXPECT_TRUE(containsIgnoreCase("abc", ""));
  EXPECT_FALSE(containsIgnoreCase("ab", "abc"));
}

TEST(ConnectionMetadataTest, ReadsBackAsTheFileFormatSays) {
  QTemporaryDir dir;
  ConnectionMetadataStore store(dir.path().toStdString());
  struct Case {
    std::string key, name;
    std::optional<std::string> readKey, readName;
  };
  // The key ends at the first newline and the name is all that follows, so "two\nlines" survives.
  // Empty parts read back as no value. The 8 bytes with a NUL are all written, but the name read
  // back stops at "cut".
  const Case cases[] = {
      {"managed:1", "Riga", "managed:1", "Riga"},
      {"local:2", "two\nlines", "local:2", "two\nlines"},
      {"", "", std::nullopt, std::nullopt},
      {"managed:3", std::string("cut\0here", 8), "managed:3", "cut"},
  };
  for (const auto& c : cases) {
    store.saveConnectionMetadata(c.key, c.name);
    EXPECT_EQ(testing::readFile(store.path()), c.key + "\n" + c.name);
    const auto [key, name] = store.loadConnectionMetadata();
    EXPECT_EQ(key, c.readKey);
    EXPECT_EQ(name, c.readName);
  }
  store.deleteConnectionMetadata();
  EXPECT_EQ(store.loadConnectionMetadata(), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
}

TEST(PluginPathsTest, AppDataFolderIsCreatedInTheLocalAppDataFolder) {
  platform::FakeFolders folders;
  const PluginPaths paths = PluginPaths::fromFolders(folders);
  EXPECT_EQ(paths.appDataDirectory, folders.localAppDataDir().toStdString() + "/Tovrin Dedezez");
  EXPECT_TRUE(testing::exists(paths.appDataDirectory));
  EXPECT_EQ(paths.hostDirectory, folders.programDir().toStdString());
  EXPECT_EQ(tunnelExecutablePath(paths.hostDirectory), paths.hostDirectory + "/tovrin_tunnel.exe");
}

TEST(TempConfigStoreTest, FilesAreUniquePrivateAndExact) {
  QTemporaryDir dir;
  TempConfigStore store(dir.path().toStdString());
  // Quotes, a newline and a two-byte UTF-8 character must arrive unchanged, with no newline added
  // at the end.
  const std::string text = "password = \"x\"\n\xc3\xa9";
  const auto first = store.writeTempTunnelConfig(text);
  const auto second = store.writeTempTunnelConfig(text);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(testing::readFile(*first), text);
  // The text can hold a password, so only the owner may read or write the file.
  EXPECT_EQ(testing::modeOf(*first), 0600u);
  store.remove(*first);
  EXPECT_FALSE(testing::exists(*first));
}

}  // namespace
}  // namespace tovrin::corvel_native
