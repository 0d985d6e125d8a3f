/*
 * Holds the entries in memory as a JSON object and mirrors them to one encrypted file. The do...
 * coroutines hand over to the ...Now methods, which take the mutex for their whole run; all of
 * these but deleteAllNow then go through ensureLoaded. A change is made on a copy and given to
 * commit, which seals and writes it before it replaces entries_, so a failed write leaves memory
 * as it was. ensureKey, ensureLoaded, open and commit take no lock themselves: the caller must
 * already hold the mutex, which is not recursive.
 */
#include "common/storage/secure_storage_impl.h"

#include <QFileInfo>

#include <openssl/crypto.h>

#include "common/crypto/aes_gcm.h"
#include "common/storage/store_leftovers.h"
#include "platform/key_protection.h"

namespace tovrin {
namespace {

// Header: magic and format version, authenticated as associated data.
constexpr char kHeader[] = {'T', 'V', 'C', 'S', 1};
// The array is a list of single characters without a terminating zero, so this is 4 + 1 = 5.
constexpr qsizetype kHeaderSize = sizeof kHeader;
// Credentials are a handful of short texts; anything near this is not our file.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

QByteArrayView header() { return QByteArrayView(kHeader, kHeaderSize); }

std::string keyOf(const QString& key) { return key.toStdString(); }

// OPENSSL_cleanse is used because a plain memset before the memory is freed may be optimised away.
// Non-const data() detaches a shared QByteArray, so the clearing reaches the original buffer only
// through its sole owner.
void wipe(QByteArray& bytes) {
  if (!bytes.isEmpty()) {
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
  }
}

void wipe(std::string& text) {
  if (!text.empty()) {
    OPENSSL_cleanse(text.data(), text.size());
  }
}

}  // namespace

SecureStorageImpl::SecureStorageImpl(QString path, platform::KeyProtection& keys)
    : SecureStorageImpl(std::move(path), keys, Options()) {}

SecureStorageImpl::SecureStorageImpl(QString path, platform::KeyProtection& keys, Options options)
    : path_(std::move(path)), keys_(keys), options_(std::move(options)) {}

SecureStorageImpl::~SecureStorageImpl() { wipe(key_); }

ScopedTask<std::optional<QString>> SecureStorageImpl::doRead(QString key) { co_return readNow(key); }

ScopedTask<void> SecureStorageImpl::doWrite(QString key, QString value) {
  writeNow(key, value);
  co_return;
}

ScopedTask<void> SecureStorageImpl::doDeleteKey(QString key) {
  deleteKeyNow(key);
  co_return;
}

ScopedTask<bool> SecureStorageImpl::doContainsKey(QString key) { co_return readNow(key).has_value(); }

ScopedTask<QMap<QString, QString>> SecureStorageImpl::doReadAll() { co_return readAllNow(); }

ScopedTask<void> SecureStorageImpl::doDeleteAll() {
  deleteAllNow();
  co_return;
}

std::optional<QString> SecureStorageImpl::readNow(const QString& key) {
  std::lock_guard lock(mutex_);
  ensureLoaded();
  const auto it = entries_.find(keyOf(key));
  if (it == entries_.end()) {
    return std::nullopt;
  }
  // get_ref throws on another type; it holds here because open() refuses a file with a non-string
  // value and writeNow stores only strings.
  return QString::fromStdString(it->get_ref<const std::string&>());
}

QMap<QString, QString> SecureStorageImpl::readAllNow() {
  std::lock_guard lock(mutex_);
  ensureLoaded();
  QMap<QString, QString> out;
  for (const auto& [key, value] : entries_.items()) {
    out.insert(QString::fromStdString(key), QString::fromStdString(value.get_ref<const std::string&>()));
  }
  return out;
}

void SecureStorageImpl::writeNow(const QString& key, const QString& value) {
  std::lock_guard lock(mutex_);
  ensureLoaded();
  // Work on a copy: commit may throw, and entries_ must then still match the file.
  Json next = entries_;
  next[keyOf(key)] = value.toStdString();
  commit(std::move(next));
}

void SecureStorageImpl::deleteKeyNow(const QString& key) {
  std::lock_guard lock(mutex_);
  ensureLoaded();
  // An absent key ends here, so deleting it neither rewrites the file nor asks for the encryption
  // key.
  if (entries_.find(keyOf(key)) == entries_.end()) {
    return;
  }
  Json next = entries_;
  next.erase(keyOf(key));
  commit(std::move(next));
}

void SecureStorageImpl::deleteAllNow() {
  std::lock_guard lock(mutex_);
  // Needs no key and no readable file: removing the file is the whole job.
  platform::FileSystem& files = options_.writer.files();
  platform::FileStatus status = platform::removeFile(path_, files);
  if (status) {
    // Temporary files of interrupted writes can hold sealed entries too. They are tried only after
    // the main file is gone, so the error reported is that of the first step that failed.
    status = platform::removeAtomicLeftovers(path_, files);
  }
  if (!status) {
    throw StorageException(StorageException::Code::WriteFailed,
                           QStringLiteral("credential store: delete all failed: ") + status.error(), path_);
  }
  entries_ = Json::object();
  // The entries are known now; a first operation still clears what earlier runs left beside.
  loaded_ = leftoversRemoved_;
}

// An empty key_ means "not fetched yet". When keyFor throws, key_ stays empty and the next
// operation that needs the key asks again.
void SecureStorageImpl::ensureKey() {
  if (!key_.isEmpty()) {
    return;
  }
  try {
    key_ = keys_.keyFor(QString::fromLatin1(kKeyPurpose));
  } catch (const platform::KeyProtectionError& error) {
    throw StorageException(StorageException::Code::KeyUnavailable,
                           QStringLiteral("credential store: no key: ") + QString::fromUtf8(error.what()), path_);
  }
}

// loaded_ is set only at the very end, so an operation that throws on the way leaves the store
// unloaded and the next one tries the file again. The leftovers have their own flag and are not
// swept again on such a retry.
void SecureStorageImpl::ensureLoaded() {
  if (loaded_) {
    return;
  }
  platform::FileSystem& files = options_.writer.files();
  if (!leftoversRemoved_) {
    removeStoreLeftovers(path_, files);
    leftoversRemoved_ = true;
  }
  // Three outcomes: Failed throws, Read goes on to decryption, and anything else falls through to
  // an empty store without touching the key.
  const platform::FileRead read = files.read(path_, kMaxFileBytes);
  if (read.state == platform::FileRead::State::Failed) {
    throw StorageException(StorageException::Code::ReadFailed,
                           QStringLiteral("credential store: cannot read the file: ") + read.error, path_);
  }
  if (read.state == platform::FileRead::State::Read) {
    // Before the file is judged: without the key it is not ours to set aside.
    ensureKey();
    Json entries;
    const QString reason = open(read.data, entries);
    if (reason.isEmpty()) {
      entries_ = std::move(entries);
    } else {
      // The damaged file must be moved before the store counts as loaded, since the next commit
      // writes to the same path and would replace it. If the move fails, the throw keeps loaded_
      // false, and no write can get that far.
      platform::FileStatus status;
      const QString aside = platform::setAsideCorruptFile(path_, status, files);
      if (!status) {
        throw StorageException(
            StorageException::Code::ReadFailed,
            QStringLiteral("credential store: damaged file could not be set aside: ") + status.error(), path_);
      }
      // The reporter may be an empty std::function, and calling one would throw.
      if (options_.report) {
        options_.report(StorageProblem{path_, aside, reason});
      }
      entries_ = Json::object();
    }
  }
  loaded_ = true;
}

// Needs key_ to be set already; as a const method it cannot fetch it. `entries` is assigned only
// after every check has passed, so a refused file leaves it untouched.
QString SecureStorageImpl::open(const QByteArray& bytes, Json& entries) const {
  // This also proves that at least kHeaderSize bytes are there, which sliced() below requires.
  if (!bytes.startsWith(header())) {
    return QStringLiteral("unknown file format");
  }
  std::optional<QByteArray> plain = crypto::aesGcmOpen(key_, QByteArrayView(bytes).sliced(kHeaderSize), header());
  if (!plain) {
    return QStringLiteral("cannot be decrypted with this user's key");
  }
  // The view points into `plain`, so parsing has to finish before the wipe; the parsed object owns
  // its own strings.
  std::optional<Json> parsed = json::tryParse(std::string_view(plain->constData(), plain->size()));
  wipe(*plain);
  if (!parsed || !parsed->is_object()) {
    return QStringLiteral("decrypted content is not a JSON object");
  }
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_string()) {
      return QStringLiteral("an entry is not a text");
    }
  }
  entries = std::move(*parsed);
  return {};
}

void SecureStorageImpl::commit(Json next) {
  // The store may have loaded without a key, when there was no file to open, so the first write
  // can be what fetches it.
  ensureKey();
  std::string plain = json::dump(next);
  // The header goes in twice: in clear at the front, where open() looks for it, and as associated
  // data, which must be the same bytes when opening.
  QByteArray sealed = QByteArray(header().data(), kHeaderSize) + crypto::aesGcmSeal(key_, plain, header());
  // Cleared before the disk steps, so a failed write does not leave the clear text behind in this
  // buffer.
  wipe(plain);
  platform::FileStatus status = options_.writer.files().makePrivateDirs(QFileInfo(path_).path());
  if (status) {
    status = options_.writer.write(path_, sealed);
  }
  if (!status) {
    throw StorageException(StorageException::Code::WriteFailed,
                           QStringLiteral("credential store: write failed: ") + status.error(), path_);
  }
  entries_ = std::move(next);
}

}  // namespace tovrin
