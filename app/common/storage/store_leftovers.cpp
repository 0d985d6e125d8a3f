/*
 * Sweeps the folder around one store file. Temporary files are all put up for removal, while
 * set-aside copies are sorted by age and only the surplus goes. Each removal runs through one
 * lambda that counts successes and collects errors, so a file that cannot be removed does not stop
 * the rest, and a sweep logs at most two lines.
 */
#include "common/storage/store_leftovers.h"

#include "common/logging/app_logger.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace tovrin {
namespace {

// "yyyyMMddTHHmmssZ", the stamp of a set-aside copy.
constexpr qsizetype kStampLength = 16;

// Orders set-aside copies by their stamp, then by the "-2", "-3", ... of copies made within
// one second (compared as numbers: "-10" comes after "-9").
std::pair<QString, int> ageOf(const QString& name, qsizetype stampAt) {
  // For "<stamp>-10" the rest is 19 long, and skipping the 16 of the stamp and the hyphen leaves
  // "10". A bare stamp counts as 1 and so sorts before its "-2". Stamps have a fixed width, so
  // comparing them as text gives time order.
  const QString rest = name.mid(stampAt);
  const QString stamp = rest.left(kStampLength);
  bool numbered = false;
  const int n = rest.size() > kStampLength + 1 ? rest.mid(kStampLength + 1).toInt(&numbered) : 1;
  return {stamp, numbered ? n : 1};
}

}  // namespace

void removeStoreLeftovers(const QString& path, platform::FileSystem& files) {
  const QFileInfo target(path);
  const QDir dir = target.dir();
  QStringList failed;
  int removed = 0;
  const auto remove = [&](const QString& file) {
    if (platform::FileStatus status = platform::removeFile(file, files); status) {
      ++removed;
    } else {
      failed << QFileInfo(file).fileName() + QStringLiteral(": ") + status.error();
    }
  };

  const QString legacyTemporary = target.fileName() + QStringLiteral(".tmp");
  // contains() asks for the exact name, so a longer name that merely begins with it does not
  // count.
  if (files.list(dir.path(), legacyTemporary).contains(legacyTemporary)) remove(dir.filePath(legacyTemporary));
  for (const QString& leftover : platform::atomicLeftovers(path, files)) remove(leftover);

  const QString corruptPrefix = target.fileName() + QLatin1String(platform::kCorruptInfix);
  QStringList copies = files.list(dir.path(), corruptPrefix);
  if (static_cast<std::size_t>(copies.size()) > kKeptCorruptCopies) {
    const qsizetype stampAt = corruptPrefix.size();
    std::sort(copies.begin(), copies.end(),
              [stampAt](const QString& a, const QString& b) { return ageOf(a, stampAt) < ageOf(b, stampAt); });
    // The sort puts the oldest first: with 5 copies and 3 kept, the surplus is 2 and indexes 0 and
    // 1 go.
    const qsizetype surplus = copies.size() - static_cast<qsizetype>(kKeptCorruptCopies);
    for (qsizetype i = 0; i < surplus; ++i) remove(dir.filePath(copies[i]));
  }

  if (removed > 0) {
    AppLogger::info("Store leftovers removed", {{"file", target.fileName().toStdString()}, {"removed", removed}});
  }
  if (!failed.isEmpty()) {
    AppLogger::warning("Store leftovers could not be removed",
                       {{"file", target.fileName().toStdString()},
                        {"errors", failed.join(QStringLiteral("; ")).toStdString()}});
  }
}

}  // namespace tovrin
