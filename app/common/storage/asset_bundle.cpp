/*
 * Reads a text file below the root folder and returns it decoded from UTF-8, after checking the
 * cleaned path.
 */
#include "common/storage/asset_bundle.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace tovrin {

ScopedTask<std::optional<QString>> FileAssetBundle::load(QString path) {
  const QString root = QDir::cleanPath(QDir(root_).absolutePath());
  const QString file = QDir::cleanPath(QDir(root).absoluteFilePath(path));
  // The added slash matters: with root /a/assets, "../assets2/x" becomes /a/assets2/x, which
  // starts with the root alone.
  if (QDir::isAbsolutePath(path) || !file.startsWith(root + u'/')) {
    throw std::invalid_argument("asset path leaves the asset folder");
  }
  QFile asset(file);
  if (!asset.exists()) co_return std::nullopt;
  if (!asset.open(QIODevice::ReadOnly)) throw std::runtime_error("asset cannot be read");
  co_return QString::fromUtf8(asset.readAll());
}

}  // namespace tovrin
