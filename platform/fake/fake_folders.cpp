/*
 * Places the application's folders at fixed subpaths of one root, either a temporary folder the
 * object owns or a path the caller names.
 */
#include "platform/fake_folders.h"

#include <QDir>
#include <stdexcept>

namespace tovrin::platform {

FakeFolders::FakeFolders() : ownedRoot_(std::make_unique<QTemporaryDir>()) {
  if (!ownedRoot_->isValid()) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  root_ = QDir::cleanPath(ownedRoot_->path());
  // root_ must be set before this loop, because the folder methods build their paths from it.
  for (const QString& dir : {localAppDataDir(), tempDir(), programDir()}) {
    QDir().mkpath(dir);
  }
}

FakeFolders::FakeFolders(const QString& root) : root_(QDir::cleanPath(root)) {
  for (const QString& dir : {localAppDataDir(), tempDir(), programDir()}) {
    QDir().mkpath(dir);
  }
}

// With root "/r" this gives "/r/data/" plus the organization and application names; neither
// constructor creates it.
QString FakeFolders::appSupportDir() const {
  return root_ + QStringLiteral("/data/") + QLatin1String(kOrganizationName) + u'/' +
         QLatin1String(kApplicationName);
}

QString FakeFolders::localAppDataDir() const { return root_ + QStringLiteral("/local"); }

QString FakeFolders::tempDir() const { return root_ + QStringLiteral("/tmp"); }

QString FakeFolders::programDir() const { return root_ + QStringLiteral("/program"); }

}  // namespace tovrin::platform
