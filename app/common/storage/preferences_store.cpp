/*
 * Serves typed reads from a JSON object in memory and saves that whole object on a change. The
 * constructor loads the file once. Later changes build a new object and pass it to commit, which
 * writes first and replaces the memory afterwards. One mutex guards the content; find and commit
 * take no lock themselves and expect their caller to hold it. If loading finds a file it can
 * neither use nor move aside, commit leaves the disk alone for the rest of the run.
 */
#include "common/storage/preferences_store.h"

#include "common/logging/app_logger.h"
#include "common/storage/store_leftovers.h"

#include <QFileInfo>
#include <cmath>

namespace tovrin {
namespace {

// Far above what the preferences hold (a few cached documents); a bigger file is refused.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

std::string keyOf(const QString& key) { return key.toStdString(); }

// Does not return, so the getters can read the value right after their check.
[[noreturn]] void wrongType(const QString& key, const char* wanted) {
  throw StorageException(StorageException::Code::WrongType,
                         QStringLiteral("preferences: \"%1\" is not %2").arg(key, QLatin1String(wanted)));
}

}  // namespace

PreferencesStore::PreferencesStore(QString path) : PreferencesStore(std::move(path), Options()) {}

PreferencesStore::PreferencesStore(QString path, Options options)
    : path_(std::move(path)), options_(std::move(options)) {
  load();
}

// Runs only from the constructor, so it takes no lock. Every way out that does not fill values_
// leaves it an empty object.
void PreferencesStore::load() {
  platform::FileSystem& files = options_.writer.files();
  // Done before anything is set aside below, so that this run's own copy is not swept away with
  // the old ones.
  removeStoreLeftovers(path_, files);
  const platform::FileRead read = files.read(path_, kMaxFileBytes);
  // Normal on a first start: nothing is reported, and the first commit creates the file.
  if (read.state == platform::FileRead::State::Missing) {
    return;
  }
  if (read.state == platform::FileRead::State::Failed) {
    // A file left by a run under another user, a broken disk: the start goes on, on defaults,
    // and nothing is written over what may still hold the user's settings.
    keepInMemory(QStringLiteral("cannot read the file: ") + read.error, read.code);
    return;
  }
  QString reason;
  if (std::optional<Json> parsed = json::tryParse(std::string_view(read.data.constData(), read.data.size()))) {
    // Valid JSON can still be unusable: [1] parses, but has no keys to look up, so it is treated
    // like damage.
    if (parsed->is_object()) {
      values_ = std::move(*parsed);
      return;
    }
    reason = QStringLiteral("not a JSON object");
  } else {
    reason = QStringLiteral("not valid JSON");
  }
  platform::FileStatus status;
  // Once the damaged file is out of the way, later writes to path_ make a new one, and the report
  // names both paths.
  const QString aside = platform::setAsideCorruptFile(path_, status, files);
  if (!status) {
    // Starting empty would overwrite the damaged file at the next write: this run keeps
    // the preferences in memory instead.
    keepInMemory(reason + QStringLiteral("; it could not be set aside: ") + status.error(), 0);
    return;
  }
  if (options_.report) {
    options_.report(StorageProblem{path_, aside, reason});
  }
}

void PreferencesStore::keepInMemory(const QString& reason, int systemError) {
  // This member is what commit tests before touching the disk. The second field is empty because
  // no copy was set aside.
  memoryOnly_ = StorageProblem{path_, {}, reason, true, systemError};
  if (options_.report) {
    options_.report(*memoryOnly_);
  }
}

// The pointer leads into values_, so it is good only while the lock is held and until commit
// replaces the content.
const Json* PreferencesStore::find(const QString& key) const {
  const auto it = values_.find(keyOf(key));
  return it == values_.end() ? nullptr : &*it;
}

bool PreferencesStore::contains(const QString& key) const {
  std::lock_guard lock(mutex_);
  return find(key) != nullptr;
}

QStringList PreferencesStore::keys() const {
  std::lock_guard lock(mutex_);
  QStringList out;
  out.reserve(static_cast<qsizetype>(values_.size()));
  for (const auto& [key, value] : values_.items()) {
    out << QString::fromStdString(key);
  }
  return out;
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const {
  std::lock_guard lock(mutex_);
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) wrongType(key, "a boolean");
  return value->get<bool>();
}

std::optional<std::int64_t> PreferencesStore::getInt(const QString& key) const {
  std::lock_guard lock(mutex_);
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  // 9223372036854775808 is one above INT64_MAX. It passes is_number_integer below, and the
  // conversion would then turn it negative, so it is refused here first.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
    wrongType(key, "a 64-bit integer");
  }
  // A number written as 1.0 is held as a floating-point value and is refused, although it is
  // whole.
  if (!value->is_number_integer()) wrongType(key, "an integer");
  return value->get<std::int64_t>();
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const {
  std::lock_guard lock(mutex_);
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) wrongType(key, "a number");
  return value->get<double>();
}

std::optional<QString> PreferencesStore::getString(const QString& key) const {
  std::lock_guard lock(mutex_);
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) wrongType(key, "a string");
  return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
  std::lock_guard lock(mutex_);
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_array()) wrongType(key, "a string list");
  QStringList out;
  out.reserve(static_cast<qsizetype>(value->size()));
  for (const Json& item : *value) {
    // One item of another type fails the whole read, so no partial list is returned. An empty
    // array gives an empty list, not an absent one.
    if (!item.is_string()) wrongType(key, "a string list");
    out << QString::fromStdString(item.get_ref<const std::string&>());
  }
  return out;
}

std::optional<Json> PreferencesStore::getJson(const QString& key) const {
  std::lock_guard lock(mutex_);
  const Json* value = find(key);
  if (value == nullptr) return std::nullopt;
  // Returned as a copy, since a reference would outlive the lock.
  return *value;
}

void PreferencesStore::setBool(const QString& key, bool value) { set(key, Json(value)); }

void PreferencesStore::setInt(const QString& key, std::int64_t value) { set(key, Json(value)); }

void PreferencesStore::setDouble(const QString& key, double value) {
  // JSON has no NaN or infinity; they would come back as null.
  if (!std::isfinite(value)) {
    throw StorageException(StorageException::Code::InvalidValue,
                           QStringLiteral("preferences: \"%1\": a double must be finite").arg(key));
  }
  set(key, Json(value));
}

void PreferencesStore::setString(const QString& key, const QString& value) {
  set(key, Json(value.toStdString()));
}

void PreferencesStore::setStringList(const QString& key, const QStringList& value) {
  Json list = Json::array();
  for (const QString& item : value) {
    list.push_back(item.toStdString());
  }
  set(key, std::move(list));
}

void PreferencesStore::setJson(const QString& key, Json value) { set(key, std::move(value)); }

void PreferencesStore::set(const QString& key, Json value) {
  std::lock_guard lock(mutex_);
  // The file already holds this value (the store never holds what the file does not).
  if (const Json* current = find(key); current != nullptr && *current == value) {
    return;
  }
  // The change is made on a copy: if commit throws, values_ has not been touched.
  Json next = values_;
  next[keyOf(key)] = std::move(value);
  commit(std::move(next));
}

void PreferencesStore::update(const std::vector<std::pair<QString, Json>>& values, const QStringList& removed) {
  std::lock_guard lock(mutex_);
  Json next = values_;
  // A key given twice ends with its later value.
  for (const auto& [key, value] : values) next[keyOf(key)] = value;
  // Removals come after the sets, so a key in both lists ends up absent.
  for (const QString& key : removed) next.erase(keyOf(key));
  // Compares the end result, not the steps: setting and removing a key that was absent before
  // writes nothing.
  if (next != values_) commit(std::move(next));
}

bool PreferencesStore::tryUpdate(const std::vector<std::pair<QString, Json>>& values, const QStringList& removed,
                                 std::string_view what) noexcept {
  try {
    update(values, removed);
    return true;
  } catch (const std::exception& error) {
    try {
      AppLogger::warning("Preferences not saved", {{"work", std::string(what)}, {"error", error.what()}});
    } catch (...) {
      // The log is the report; a failing log must not undo the promise of this form.
    }
  } catch (...) {
  }
  return false;
}

bool PreferencesStore::trySet(const QString& key, Json value, std::string_view what) noexcept {
  // Building the argument list copies the key and may run out of memory before tryUpdate is
  // entered, where its own try cannot help.
  try {
    return tryUpdate({{key, std::move(value)}}, {}, what);
  } catch (...) {
    return false;
  }
}

bool PreferencesStore::tryRemove(const QString& key, std::string_view what) noexcept {
  try {
    return tryUpdate({}, {key}, what);
  } catch (...) {
    return false;
  }
}

void PreferencesStore::remove(const QString& key) { removeKeys({key}); }

void PreferencesStore::removeKeys(const QStringList& keys) {
  std::lock_guard lock(mutex_);
  Json next = values_;
  bool changed = false;
  for (const QString& key : keys) {
    // The erase stands left of the ||, so it runs for every key. The other way round, keys after
    // the first one found would be skipped.
    changed = next.erase(keyOf(key)) > 0 || changed;
  }
  if (changed) {
    commit(std::move(next));
  }
}

void PreferencesStore::replaceAll(const std::vector<std::pair<QString, Json>>& values) {
  std::lock_guard lock(mutex_);
  // Starts from an empty object rather than a copy, which is what drops the keys not in values.
  Json next = Json::object();
  for (const auto& [key, value] : values) next[keyOf(key)] = value;
  if (next != values_) commit(std::move(next));
}

void PreferencesStore::clear() {
  std::lock_guard lock(mutex_);
  // Makes no comparison first, so clearing an empty store writes the file too.
  commit(Json::object());
}

// The caller's lock is held during the disk write. Readers wait for it, and two changes cannot
// start from the same content and lose one another.
void PreferencesStore::commit(Json next) {
  // In this mode changes succeed in memory and are gone at the next start.
  if (memoryOnly_) {
    values_ = std::move(next);
    return;
  }
  // The folder may not exist yet. If it cannot be made, the write is not tried and this status
  // becomes the error thrown.
  platform::FileStatus status = options_.writer.files().makePrivateDirs(QFileInfo(path_).path());
  if (status) {
    status = options_.writer.write(path_, json::dumpBytes(next));
  }
  if (!status) {
    throw StorageException(StorageException::Code::WriteFailed,
                           QStringLiteral("preferences: write failed: ") + status.error(), path_);
  }
  // Reached only after a successful write; on failure the throw above drops next and the old
  // content stays.
  values_ = std::move(next);
}

}  // namespace tovrin
