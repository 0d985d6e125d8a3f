// The hand-off between the development backend and a development build of the client.
#include "kelvo/development/development_endpoints.h"

#include "handoff_file.h"
#include "self_signed_certificate.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovrin;

namespace {

// Each test gets a fresh temporary root, but not the "private" folder below it: devhandoff::write
// makes that one. A test therefore calls it before writeRaw, since an ofstream creates no folders.
class HandoffTest : public ::testing::Test {
 protected:
  std::string folder() const { return root.path().toStdString() + "/private"; }
  std::string file() const { return folder() + "/backend.json"; }

  // The certificate travels as base64 of its DER bytes. The mirror fields are left at their
  // defaults, so a plain hand-off names no mirror.
  devhandoff::Handoff handoff() const {
    return {"https://127.0.0.1:40123/api/v1", "api.tovrin-dev.test", certificate.der().toBase64().toStdString()};
  }

  // Truncating keeps the existing file and its permission bits, so a refusal after this call comes
  // from the text and not from a changed mode.
  void writeRaw(const std::string& text) const {
    std::ofstream out(file(), std::ios::trunc);
    out << text;
  }

  QTemporaryDir root;
  devbackend::SelfSignedCertificate certificate{"api.tovrin-dev.test"};
};

TEST_F(HandoffTest, ClientTakesThePinnedLoopbackOriginTheBackendWrote) {
  devhandoff::write(file(), handoff());
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // The mask strips the file type bits from st_mode. The folder must be exactly 0700, while the
  // check on the file below just demands that group and others have no rights.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);

  const auto endpoints = kelvo::development::readDevelopmentEndpoints(file());
  EXPECT_EQ(endpoints.baseUrl, "https://127.0.0.1:40123/api/v1");
  ASSERT_EQ(endpoints.pinnedOrigins.size(), 1u);
  EXPECT_EQ(endpoints.pinnedOrigins[0].url, endpoints.baseUrl);
  EXPECT_EQ(endpoints.pinnedOrigins[0].host, "api.tovrin-dev.test");
  EXPECT_EQ(endpoints.pinnedOrigins[0].certificate, certificate.der());
  // The pool takes it as it stands, port and all.
  kelvo::ApiEndpointPool pool({}, endpoints.pinnedOrigins);
  // The pool is asked for the address and port in the URL, not for the pinned host name, because
  // that is where the client connects.
  EXPECT_TRUE(pool.acceptsCertificate("127.0.0.1", 40123, certificate.der()));
  EXPECT_TRUE(endpoints.mirrorUrls.empty());
  EXPECT_TRUE(endpoints.mirrorSigningKeys.empty());

  // The backend's signed mirror and its key, as a development build's bootstrap service takes them.
  auto withMirror = handoff();
  // The mirror shares host and port with the base URL, though its path lies outside /api/v1.
  withMirror.mirrorUrl = "https://127.0.0.1:40123/dev/mirror/c/v1.json";
  withMirror.mirrorKeyId = "0a1b2c3d";
  withMirror.mirrorPublicKey = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
  // This second write goes over the first file, so a restarted backend can replace its earlier
  // hand-off.
  devhandoff::write(file(), withMirror);
  const auto mirrored = kelvo::development::readDevelopmentEndpoints(file());
  EXPECT_EQ(mirrored.mirrorUrls, std::vector<QString>{QStringLiteral("https://127.0.0.1:40123/dev/mirror/c/v1.json")});
  ASSERT_EQ(mirrored.mirrorSigningKeys.size(), 1u);
  EXPECT_EQ(mirrored.mirrorSigningKeys[0].first, "0a1b2c3d");
  EXPECT_EQ(mirrored.mirrorSigningKeys[0].second, "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
}

TEST_F(HandoffTest, RefusesWhatAnotherUserCouldHavePlanted) {
  devhandoff::write(file(), handoff());
  // The backend's own text is kept so that the mode and link checks further down start from
  // content known to be readable.
  const std::string good = [&] {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();

  // The lookalike host begins with the loopback address, so comparing the start of the URL would
  // let it through. The first mirror row differs from its base URL in the port alone, 40124
  // against 40123, and the second gives a mirror URL without key id and key.
  const struct {
    const char* name;
    std::string text;
  } contents[] = {
      {"remote URL", R"({"base_url":"https://203.0.113.5:443/api/v1","host":"h","certificate":"MAo="})"},
      {"plain http", R"({"base_url":"http://127.0.0.1:40123/api/v1","host":"h","certificate":"MAo="})"},
      {"lookalike host", R"({"base_url":"https://127.0.0.1.evil.test:1/api/v1","host":"h","certificate":"MAo="})"},
      {"no pin", R"({"base_url":"https://127.0.0.1:40123/api/v1","host":"h"})"},
      {"not base64", R"({"base_url":"https://127.0.0.1:40123/api/v1","host":"h","certificate":"%%%"})"},
      {"not JSON", "base_url=https://127.0.0.1"},
      {"mirror elsewhere",
       R"({"base_url":"https://127.0.0.1:40123/api/v1","host":"h","certificate":"MAo=",)"
       R"("mirror_url":"https://127.0.0.1:40124/c/v1.json","mirror_key_id":"0a1b2c3d","mirror_public_key":"AA"})"},
      {"mirror without its key",
       R"({"base_url":"https://127.0.0.1:40123/api/v1","host":"h","certificate":"MAo=",)"
       R"("mirror_url":"https://127.0.0.1:40123/c/v1.json"})"},
  };
  for (const auto& content : contents) {
    writeRaw(content.text);
    EXPECT_THROW(kelvo::development::readDevelopmentEndpoints(file()), std::runtime_error) << content.name;
  }

  writeRaw(good);
  // Shows that text and modes are good at this point, so the refusals that follow come from the
  // one thing each step changes.
  ASSERT_NO_THROW(kelvo::development::readDevelopmentEndpoints(file()));
  ::chmod(file().c_str(), 0666);
  EXPECT_THROW(kelvo::development::readDevelopmentEndpoints(file()), std::runtime_error) << "world-writable file";
  ::chmod(file().c_str(), 0600);
  ::chmod(folder().c_str(), 0777);
  // The file is back at 0600 here. A folder open to everyone still lets another user swap the
  // file, whatever the file's own mode.
  EXPECT_THROW(kelvo::development::readDevelopmentEndpoints(file()), std::runtime_error) << "world-writable folder";
  // The backend will not write into such a folder either.
  EXPECT_THROW(devhandoff::write(file(), handoff()), std::runtime_error);
  ::chmod(folder().c_str(), 0700);

  const std::string link = folder() + "/link.json";
  ASSERT_EQ(::symlink(file().c_str(), link.c_str()), 0);
  // The link's target is readable and has good modes again, so the link itself must be what is
  // refused. Checking the target's mode alone would accept it.
  EXPECT_THROW(kelvo::development::readDevelopmentEndpoints(link), std::runtime_error) << "link";
  // A missing file throws too, rather than giving empty endpoints.
  EXPECT_THROW(kelvo::development::readDevelopmentEndpoints(folder() + "/missing.json"), std::runtime_error);
}

}  // namespace
