#pragma once

#include <mutex>

#include "common/async/lifetime_scope.h"
#include "common/json/json.h"
#include "common/storage/secure_storage.h"
#include "common/storage/storage_error.h"
#include "common/storage/storage_problem_log.h"
#include "platform/files.h"

namespace tovrin::platform {
class KeyProtection;
}

namespace tovrin {

// All entries in one file: a 5-byte header ("TVCS" and the format version), then the
// entries as a JSON object sealed with AES-256-GCM (the header is authenticated too). The
// key comes from the platform's key protection under the purpose "credential-store".
//
// The file is read and decrypted at the first operation and kept in memory; each change
// re-seals the whole file and writes it atomically before the task completes. The work is
// done synchronously on the caller's thread (a few kilobytes at most: microseconds of
// crypto and one small flushed write), so the tasks complete without suspending.
//
// Leftovers of earlier runs beside the file (temporary files, old set-aside copies) are
// removed at the first operation. A file that cannot be opened (damaged, or sealed under
// another key) is set aside, reported, and the store starts empty. A write that fails throws
// StorageException(WriteFailed) and the store keeps its earlier content.
class SecureStorageImpl final : public SecureStorage {
 public:
  static constexpr char kFileName[] = "credentials.enc";
  static constexpr char kKeyPurpose[] = "credential-store";

  struct Options {
    platform::AtomicFileWriter writer;
    StorageProblemReporter report = logStorageProblem;
  };

  // `keys` must outlive the store.
  SecureStorageImpl(QString path, platform::KeyProtection& keys);
  SecureStorageImpl(QString path, platform::KeyProtection& keys, Options options);
  ~SecureStorageImpl() override;

  QCoro::Task<std::optional<QString>> read(QString key) override { return doRead(std::move(key)); }
  QCoro::Task<void> write(QString key, QString value) override { return doWrite(std::move(key), std::move(value)); }
  QCoro::Task<void> deleteKey(QString key) override { return doDeleteKey(std::move(key)); }
  QCoro::Task<bool> containsKey(QString key) override { return doContainsKey(std::move(key)); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return doReadAll(); }
  QCoro::Task<void> deleteAll() override { return doDeleteAll(); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<std::optional<QString>> doRead(QString key);
  ScopedTask<void> doWrite(QString key, QString value);
  ScopedTask<void> doDeleteKey(QString key);
  ScopedTask<bool> doContainsKey(QString key);
  ScopedTask<QMap<QString, QString>> doReadAll();
  ScopedTask<void> doDeleteAll();

  std::optional<QString> readNow(const QString& key);
  void writeNow(const QString& key, const QString& value);
  void deleteKeyNow(const QString& key);
  QMap<QString, QString> readAllNow();
  void deleteAllNow();

  // The key is fetched, and on a new installation made and stored, only to open a file or to
  // seal one: an empty store is read without it.
  void ensureKey();
  void ensureLoaded();
  // Why the file's bytes cannot be taken, or an empty text when `entries` was filled.
  QString open(const QByteArray& bytes, Json& entries) const;
  void commit(Json next);

  QString path_;
  platform::KeyProtection& keys_;
  Options options_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool leftoversRemoved_ = false;
  QByteArray key_;
  Json entries_ = Json::object();
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
