#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/storage/storage_error.h"
#include "common/storage/storage_problem_log.h"
#include "platform/files.h"

namespace tovrin {

// The per-user key-value preferences: one JSON object in one file, held in memory.
//
// Keys are opaque texts (a "/" is just a character). Reads come from memory. Every change
// writes the whole file atomically (platform::AtomicFileWriter) before it returns, so it
// runs on the caller's thread and costs one small write and two flushes to disk. A write
// that fails throws StorageException(WriteFailed) and leaves the store in memory as it was:
// it never holds a value the file does not. A typed read of a value of another type throws
// StorageException(WrongType); an absent key reads as nothing. Setting the value a key
// already has writes nothing. Thread-safe; one instance per file in the process.
//
// A file that exists but cannot be used (unreadable, or damaged and impossible to move aside)
// never stops the program: the store starts empty, leaves the file untouched, reports it once
// and keeps every change in memory only for the rest of the run (memoryOnly()).
class PreferencesStore {
 public:
  static constexpr char kFileName[] = "preferences.json";

  struct Options {
    platform::AtomicFileWriter writer;
    StorageProblemReporter report = logStorageProblem;
  };

  // Loads `path` at once, after removing what earlier runs left beside it (temporary files,
  // old set-aside copies). A missing file is an empty store. A damaged one (not JSON, not an
  // object) is set aside, reported, and the store starts empty. One that cannot be read, or
  // cannot be set aside, is reported and left alone, and the store runs in memory.
  explicit PreferencesStore(QString path);
  PreferencesStore(QString path, Options options);

  const QString& path() const { return path_; }
  // Why this run keeps the preferences in memory only and writes nothing to the file; none
  // when they are saved as usual.
  const std::optional<StorageProblem>& memoryOnly() const { return memoryOnly_; }

  bool contains(const QString& key) const;
  QStringList keys() const;

  std::optional<bool> getBool(const QString& key) const;
  std::optional<std::int64_t> getInt(const QString& key) const;
  // Integers read as doubles too.
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QString> getString(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;
  std::optional<Json> getJson(const QString& key) const;

  void setBool(const QString& key, bool value);
  void setInt(const QString& key, std::int64_t value);
  void setDouble(const QString& key, double value);
  void setString(const QString& key, const QString& value);
  void setStringList(const QString& key, const QStringList& value);
  void setJson(const QString& key, Json value);

  // Sets `values` and removes `removed` with one write: the file keeps all of it or none.
  // Nothing to change writes nothing.
  void update(const std::vector<std::pair<QString, Json>>& values, const QStringList& removed);

  // The best-effort forms, for destructors and for writes that follow a success they must not undo
  // (a memory for the next start, a leftover to clear): nothing is thrown. A failure is logged
  // once, naming `what`, and gives false; the store then holds the values it held before.
  bool tryUpdate(const std::vector<std::pair<QString, Json>>& values, const QStringList& removed,
                 std::string_view what) noexcept;
  bool trySet(const QString& key, Json value, std::string_view what) noexcept;
  bool tryRemove(const QString& key, std::string_view what) noexcept;

  // Makes `values` the whole content with one write: a clear and the sets after it, without an
  // empty file between them. The content it already has writes nothing.
  void replaceAll(const std::vector<std::pair<QString, Json>>& values);

  // Removing an absent key writes nothing.
  void remove(const QString& key);
  // Removes several keys with one write.
  void removeKeys(const QStringList& keys);
  void clear();

 private:
  void load();
  void keepInMemory(const QString& reason, int systemError);
  void set(const QString& key, Json value);
  // Writes `next` to the file and, only when that worked, makes it the store's content.
  void commit(Json next);
  const Json* find(const QString& key) const;

  QString path_;
  Options options_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();
  std::optional<StorageProblem> memoryOnly_;
};

}  // namespace tovrin
