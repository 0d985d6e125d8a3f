#include "common/theme/app_fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QSemaphore>
#include <QThreadPool>

namespace tovrin {

namespace app_fonts {

QStringList defaultDirs() {
  const QString app = QCoreApplication::applicationDirPath();
  return {app + QStringLiteral("/data/fonts")};
}

namespace {

// The theme names the face without its blank.
void registerSubstitutions() { QFont::insertSubstitution(QStringLiteral("SpaceGrotesk"), QStringLiteral("Space Grotesk")); }

QStringList loadFiles(const QStringList& dirs) {
  // The system's faces are registered first: a face registered later under the same family
  // wins, and a system copy of one of ours (the icon font is also installed compressed, which
  // costs milliseconds to open) must not shadow the file the program ships.
  (void)QFontDatabase::families();
  QStringList families;
  for (const QString& path : dirs) {
    const QDir dir(path);
    const auto files = dir.entryInfoList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files);
    for (const QFileInfo& file : files) {
      const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
      if (id < 0) continue;
      for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
        if (!families.contains(family)) families.append(family);
      }
    }
  }
  return families;
}

}  // namespace

QStringList load(const QStringList& dirs) {
  registerSubstitutions();
  return loadFiles(dirs);
}

BackgroundLoad::BackgroundLoad(const QStringList& dirs) : done_(std::make_shared<QSemaphore>(0)) {
  // The substitution table is not guarded: it is written here, on the calling thread.
  registerSubstitutions();
  QThreadPool::globalInstance()->start([dirs, done = done_] {
    loadFiles(dirs);
    done->release();
  });
}

BackgroundLoad::~BackgroundLoad() { wait(); }

void BackgroundLoad::wait() {
  if (waited_) return;
  done_->acquire();
  waited_ = true;
}

QStringList monospaceFamilies() {
  return {QStringLiteral("Menlo"), QStringLiteral("Consolas"), QStringLiteral("Roboto Mono"),
          QStringLiteral("monospace")};
}

}  // namespace app_fonts

}  // namespace tovrin
