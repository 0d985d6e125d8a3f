#pragma once

// Stores for the session tests: a real preferences file in a temporary folder and a
// credential store that can refuse to open chosen entries the way a lost key does.

#include <QSet>
#include <QTemporaryDir>

#include <memory>

#include "common/storage/preferences_store.h"
#include "common/storage/storage_error.h"
#include "platform/fake_file_system.h"
#include "support/storage_fake_secure_storage.h"

namespace tovrin::sessiontest {

// Delegates to the fake store; reads of the keys in `sealedUnderLostKey` fail with the
// platform's decrypt error.
class LostKeySecureStorage final : public tovrin::SecureStorage {
 public:
  tovrin::testsupport::FakeSecureStorage inner;
  QSet<QString> sealedUnderLostKey;

  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (sealedUnderLostKey.contains(key)) {
      throw tovrin::StorageException(tovrin::StorageException::Code::ReadFailed,
                                     QStringLiteral("PlatformException: error:1C800064:Provider routines::BAD_DECRYPT"));
    }
    co_return co_await inner.read(std::move(key));
  }
  QCoro::Task<void> write(QString key, QString value) override {
    sealedUnderLostKey.remove(key);
    return inner.write(std::move(key), std::move(value));
  }
  QCoro::Task<void> deleteKey(QString key) override {
    sealedUnderLostKey.remove(key);
    return inner.deleteKey(std::move(key));
  }
  QCoro::Task<bool> containsKey(QString key) override { return inner.containsKey(std::move(key)); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return inner.readAll(); }
  QCoro::Task<void> deleteAll() override {
    sealedUnderLostKey.clear();
    return inner.deleteAll();
  }
};

struct TempPreferences {
  QTemporaryDir dir;
  // The store's disk: the system's, until a test makes it fail.
  tovrin::platform::FaultyFileSystem disk;
  std::unique_ptr<tovrin::PreferencesStore> store = open();
  // A fresh instance over the same file, as after a restart.
  void reopen() { store = open(); }

 private:
  std::unique_ptr<tovrin::PreferencesStore> open() {
    return std::make_unique<tovrin::PreferencesStore>(
        dir.filePath(QStringLiteral("preferences.json")),
        tovrin::PreferencesStore::Options{.writer = tovrin::platform::AtomicFileWriter(disk)});
  }
};

}  // namespace tovrin::sessiontest
