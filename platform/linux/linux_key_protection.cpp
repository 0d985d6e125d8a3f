/*
 * Keeps one random key per purpose in a private folder and hands it out through an in-memory cache
 * guarded by a mutex. On a cache miss the folder is prepared and the file read; a missing or
 * wrong-sized file leads to a fresh key, which the next round reads back from disk. A new key is
 * finished under a temporary name and then linked into place, so processes racing for one purpose
 * settle on the same key. Failures surface as KeyProtectionError.
 */
#include <QFile>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/key_protection.h"

namespace tovrin::platform {
namespace {

QString keyPath(const QString& dir, const QString& purpose) {
  return dir + u'/' + purpose + QStringLiteral(".key");
}

// Throws, so callers must close descriptors and wipe key bytes before calling it.
[[noreturn]] void fail(const QString& purpose, const QString& what) {
  throw KeyProtectionError(QStringLiteral("key \"%1\": %2").arg(purpose, what));
}

// Makes the key folder if needed; an existing one must be ours and is closed to others.
void prepareDir(const QString& dir, const QString& purpose) {
  if (FileStatus status = makePrivateDirs(dir); !status) {
    fail(purpose, status.error());
  }
  struct stat info {};
  const QByteArray path = QFile::encodeName(dir);
  // makePrivateDirs() follows links, so a link to a folder passes there; lstat looks at the link
  // itself and refuses it here.
  if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    fail(purpose, QStringLiteral("key folder is not a folder"));
  }
  if (info.st_uid != ::geteuid()) {
    fail(purpose, QStringLiteral("key folder belongs to another user"));
  }
  // 0077 covers group and others: 0755 & 0077 is 0055, so such a folder is set to 0700, while 0700
  // needs no change.
  if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0) {
    fail(purpose, FileStatus::fromErrno(QStringLiteral("chmod key folder")).error());
  }
}

struct KeyRead {
  enum class State { Read, Missing, WrongSize } state;
  QByteArray key;
};

KeyRead readKey(const QString& path, const QString& purpose) {
  // With O_NOFOLLOW a link in the file's place fails with an error other than ENOENT, so it isn't
  // taken for a missing key.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return {KeyRead::State::Missing, {}};
    }
    fail(purpose, FileStatus::fromErrno(QStringLiteral("open")).error());
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    fail(purpose, QStringLiteral("key file is not a file of this user"));
  }
  if ((info.st_mode & 0077) != 0) {
    ::fchmod(fd, 0600);
  }
  // One byte of room beyond the key size exposes a file that is too long: it fills the extra byte,
  // and got no longer equals the key size.
  QByteArray key(kProtectionKeySize + 1, Qt::Uninitialized);
  qsizetype got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, static_cast<size_t>(key.size() - got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const QString error = FileStatus::fromErrno(QStringLiteral("read")).error();
      ::close(fd);
      OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
      fail(purpose, error);
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  ::close(fd);
  if (got != kProtectionKeySize) {
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    return {KeyRead::State::WrongSize, {}};
  }
  key.truncate(kProtectionKeySize);
  return {KeyRead::State::Read, key};
}

// Writes a fresh key to a private temporary file and links it into place. Gives false
// when another process got there first (its key is then the one to use).
bool createKey(const QString& dir, const QString& path, const QString& purpose) {
  QByteArray key(kProtectionKeySize, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kProtectionKeySize) != 1) {
    fail(purpose, QStringLiteral("no secure random source"));
  }
  QByteArray suffix(8, Qt::Uninitialized);
  RAND_bytes(reinterpret_cast<unsigned char*>(suffix.data()), static_cast<int>(suffix.size()));
  const QByteArray temp = QFile::encodeName(path + QStringLiteral(".new-") + QString::fromLatin1(suffix.toHex()));
  const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    fail(purpose, FileStatus::fromErrno(QStringLiteral("create")).error());
  }
  // A partial write counts as a failure, so a short key is never linked into place.
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, key.constData(), static_cast<size_t>(key.size())) == key.size() &&
                       ::fsync(fd) == 0;
  const QString writeError = written ? QString() : FileStatus::fromErrno(QStringLiteral("write")).error();
  ::close(fd);
  OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
  if (!written) {
    ::unlink(temp.constData());
    fail(purpose, writeError);
  }
  // link() refuses an existing name, where rename() would replace the other process's key with
  // this one.
  const bool linked = ::link(temp.constData(), QFile::encodeName(path).constData()) == 0;
  const int linkErrno = errno;
  ::unlink(temp.constData());
  if (!linked && linkErrno != EEXIST) {
    errno = linkErrno;
    fail(purpose, FileStatus::fromErrno(QStringLiteral("link")).error());
  }
  if (FileStatus status = syncDir(dir); !status) {
    fail(purpose, status.error());
  }
  return linked;
}

}  // namespace

bool isValidKeyPurpose(const QString& purpose) {
  // The purpose becomes a file name: with no slash and no leading dot it can't lead out of the key
  // folder, so "a/b" and ".." are refused. It has 1 to 64 characters, and \z, unlike $, doesn't
  // let a final line feed through.
  static const QRegularExpression form(QStringLiteral("\\A[A-Za-z0-9_\\-][A-Za-z0-9_.\\-]{0,63}\\z"));
  return form.match(purpose).hasMatch();
}

LinuxKeyProtection::LinuxKeyProtection(QString keyDir, Reporter report)
    : keyDir_(std::move(keyDir)), report_(std::move(report)) {}

LinuxKeyProtection::~LinuxKeyProtection() {
  for (auto& key : cache_) {
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
  }
}

QByteArray LinuxKeyProtection::keyFor(const QString& purpose) {
  if (!isValidKeyPurpose(purpose)) {
    throw KeyProtectionError(QStringLiteral("invalid key purpose"));
  }
  // Held through loading as well, so a second thread asking for the same purpose waits and then
  // finds the key in the cache.
  std::lock_guard lock(mutex_);
  if (auto found = cache_.constFind(purpose); found != cache_.cend()) {
    return *found;
  }
  QByteArray key = loadOrCreate(purpose);
  cache_.insert(purpose, key);
  return key;
}

QByteArray LinuxKeyProtection::loadOrCreate(const QString& purpose) {
  prepareDir(keyDir_, purpose);
  const QString path = keyPath(keyDir_, purpose);
  // A racing process may create the key between our read and our create; read again.
  for (int round = 0; round < 3; ++round) {
    KeyRead read = readKey(path, purpose);
    if (read.state == KeyRead::State::Read) {
      return read.key;
    }
    if (read.state == KeyRead::State::WrongSize) {
      FileStatus status;
      // The damaged file has to leave its name first, or link() in createKey() would meet it and
      // fail with EEXIST.
      const QString aside = setAsideCorruptFile(path, status);
      if (!status) {
        fail(purpose, QStringLiteral("damaged key file could not be set aside: ") + status.error());
      }
      if (report_) {
        report_(QStringLiteral("Damaged key file set aside as %1; a new key was made").arg(aside));
      }
    }
    // The result isn't needed: whichever process won, the next round reads the key that is in
    // place.
    createKey(keyDir_, path, purpose);
  }
  fail(purpose, QStringLiteral("key file keeps changing"));
}

}  // namespace tovrin::platform
