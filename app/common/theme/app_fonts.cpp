#include "common/theme/app_fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

namespace tovrin {

namespace app_fonts {

QStringList defaultDirs() {
  const QString app = QCoreApplication::applicationDirPath();
  return {app + QStringLiteral("/data/fonts")};
}

QStringList load(const QStringList& dirs) {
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
  // The theme names the face without its blank.
  QFont::insertSubstitution(QStringLiteral("SpaceGrotesk"), QStringLiteral("Space Grotesk"));
  return families;
}

QStringList monospaceFamilies() {
  return {QStringLiteral("Menlo"), QStringLiteral("Consolas"), QStringLiteral("Roboto Mono"),
          QStringLiteral("monospace")};
}

}  // namespace app_fonts

}  // namespace tovrin
