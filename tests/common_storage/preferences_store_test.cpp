#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "common/storage/preferences_store.h"
#include "platform/fake_output_file.h"

namespace {

using tovrin::Json;
using tovrin::PreferencesStore;
using tovrin::StorageException;
using tovrin::StorageProblem;

QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

StorageException::Code codeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const StorageException& e) {
    return e.code();
  }
  ADD_FAILURE() << "no StorageException";
  return StorageException::Code::InvalidValue;
}

class Preferences : public ::testing::Test {
 protected:
  QTemporaryDir root_;
  // A folder that does not exist yet, as on a first run.
  QString path_ = root_.filePath(QStringLiteral("support/app/preferences.json"));
  std::vector<StorageProblem> problems_;

  PreferencesStore::Options options(tovrin::platform::AtomicFileWriter writer = {}) {
    return {std::move(writer), [this](const StorageProblem& p) { problems_.push_back(p); }};
  }
};

TEST_F(Preferences, EveryTypeSurvivesAReload) {
  {
    PreferencesStore store(path_, options());
    store.setBool(QStringLiteral("flag"), true);
    store.setInt(QStringLiteral("big"), INT64_MIN);
    store.setDouble(QStringLiteral("ratio"), 0.1);
    store.setDouble(QStringLiteral("whole"), 3.0);
    store.setString(QStringLiteral("a/b.c"), QStringLiteral("Привет \"quoted\"\n"));
    store.setStringList(QStringLiteral("list"), {QStringLiteral("x"), QString()});
    store.setJson(QStringLiteral("doc"), Json::parse(R"({"z":1,"a":[true,null]})"));
  }
  PreferencesStore store(path_, options());
  EXPECT_EQ(store.getBool(QStringLiteral("flag")), true);
  EXPECT_EQ(store.getInt(QStringLiteral("big")), INT64_MIN);
  EXPECT_EQ(store.getDouble(QStringLiteral("ratio")), 0.1);
  EXPECT_EQ(store.getDouble(QStringLiteral("whole")), 3.0);
  EXPECT_EQ(store.getString(QStringLiteral("a/b.c")), QStringLiteral("Привет \"quoted\"\n"));
  EXPECT_EQ(store.getStringList(QStringLiteral("list")), (QStringList{QStringLiteral("x"), QString()}));
  EXPECT_EQ(store.getJson(QStringLiteral("doc"))->dump(), R"({"z":1,"a":[true,null]})");
  EXPECT_EQ(store.keys(), (QStringList{QStringLiteral("flag"), QStringLiteral("big"), QStringLiteral("ratio"),
                                       QStringLiteral("whole"), QStringLiteral("a/b.c"), QStringLiteral("list"),
                                       QStringLiteral("doc")}));
  EXPECT_FALSE(store.contains(QStringLiteral("a")));
  EXPECT_EQ(store.getString(QStringLiteral("absent")), std::nullopt);
  EXPECT_TRUE(problems_.empty());

  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Preferences, TypedReadsRefuseOtherTypes) {
  PreferencesStore store(path_, options());
  store.setString(QStringLiteral("text"), QStringLiteral("5"));
  store.setDouble(QStringLiteral("double"), 5.5);
  store.setInt(QStringLiteral("int"), 5);
  store.setJson(QStringLiteral("mixed"), Json::parse(R"(["a", 1])"));
  store.setJson(QStringLiteral("huge"), Json::parse("18446744073709551615"));
  using Code = StorageException::Code;
  EXPECT_EQ(codeOf([&] { store.getInt(QStringLiteral("text")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getInt(QStringLiteral("double")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getInt(QStringLiteral("huge")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getBool(QStringLiteral("int")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getString(QStringLiteral("int")); }), Code::WrongType);
  EXPECT_EQ(codeOf([&] { store.getStringList(QStringLiteral("mixed")); }), Code::WrongType);
  EXPECT_EQ(store.getDouble(QStringLiteral("int")), 5.0);
  EXPECT_EQ(codeOf([&] { store.setDouble(QStringLiteral("nan"), std::nan("")); }), Code::InvalidValue);
  EXPECT_FALSE(store.contains(QStringLiteral("nan")));
}

TEST_F(Preferences, AFailedWriteChangesNeitherTheFileNorTheStore) {
  {
    PreferencesStore store(path_, options());
    store.setString(QStringLiteral("kept"), QStringLiteral("old"));
  }
  const QByteArray before = contentOf(path_);
  PreferencesStore store(path_, options(tovrin::platform::AtomicFileWriter(
                                    tovrin::platform::FaultyOutputFile::decorator({/*failAfterBytes=*/1, false}))));
  EXPECT_EQ(codeOf([&] { store.setString(QStringLiteral("kept"), QStringLiteral("new")); }),
            StorageException::Code::WriteFailed);
  EXPECT_EQ(codeOf([&] { store.setBool(QStringLiteral("added"), true); }), StorageException::Code::WriteFailed);
  EXPECT_EQ(codeOf([&] { store.remove(QStringLiteral("kept")); }), StorageException::Code::WriteFailed);
  EXPECT_EQ(codeOf([&] { store.clear(); }), StorageException::Code::WriteFailed);

  EXPECT_EQ(store.getString(QStringLiteral("kept")), QStringLiteral("old"));
  EXPECT_FALSE(store.contains(QStringLiteral("added")));
  EXPECT_EQ(contentOf(path_), before);
  EXPECT_EQ(PreferencesStore(path_).getString(QStringLiteral("kept")), QStringLiteral("old"));
}

TEST_F(Preferences, RemovesAndClears) {
  PreferencesStore store(path_, options());
  store.setInt(QStringLiteral("a"), 1);
  store.setInt(QStringLiteral("b"), 2);
  store.setInt(QStringLiteral("c"), 3);
  store.removeKeys({QStringLiteral("a"), QStringLiteral("missing"), QStringLiteral("c")});
  EXPECT_EQ(store.keys(), QStringList{QStringLiteral("b")});
  store.remove(QStringLiteral("missing"));
  store.clear();
  EXPECT_TRUE(store.keys().isEmpty());
  EXPECT_TRUE(PreferencesStore(path_).keys().isEmpty());
}

TEST_F(Preferences, DamagedFileIsSetAsideAndReported) {
  struct Case {
    const char* name;
    QByteArray content;
  };
  const Case cases[] = {
      {"torn", R"({"a": "val)"},
      {"not an object", "[1,2]"},
      {"empty", ""},
      {"binary", QByteArray("\x00\xff\x10", 3)},
  };
  for (const Case& c : cases) {
    problems_.clear();
    QDir(QFileInfo(path_).path()).removeRecursively();
    writeRaw(path_, c.content);
    PreferencesStore store(path_, options());
    EXPECT_TRUE(store.keys().isEmpty()) << c.name;
    ASSERT_EQ(problems_.size(), 1u) << c.name;
    EXPECT_EQ(problems_[0].file, path_);
    EXPECT_FALSE(problems_[0].reason.isEmpty());
    EXPECT_EQ(contentOf(problems_[0].setAsidePath), c.content) << c.name;
    EXPECT_FALSE(QFile::exists(path_)) << c.name;
    // The next write starts a fresh file and leaves the set-aside copy alone.
    store.setBool(QStringLiteral("fresh"), true);
    EXPECT_EQ(contentOf(problems_[0].setAsidePath), c.content) << c.name;
  }
}

TEST_F(Preferences, UnreadableFileIsReportedAndLeftAlone) {
  // A folder where the file should be cannot be read as one.
  ASSERT_TRUE(QDir().mkpath(path_));
  EXPECT_EQ(codeOf([&] { PreferencesStore store(path_, options()); }), StorageException::Code::ReadFailed);
  EXPECT_TRUE(QFileInfo(path_).isDir());
  EXPECT_TRUE(problems_.empty());
}

}  // namespace
