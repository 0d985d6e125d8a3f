#include "platform/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include "platform/environment.h"

namespace tovrin::platform {
namespace {

// An absolute, non-empty path without a trailing slash; anything else is unusable (the
// XDG rules say to ignore relative paths).
std::optional<QString> usablePath(const std::optional<QString>& value) {
  if (!value || value->isEmpty() || !QDir::isAbsolutePath(*value)) {
    return std::nullopt;
  }
  return QDir::cleanPath(*value);
}

}  // namespace

LinuxFolders::LinuxFolders(const Environment& environment) : environment_(environment) {}

QString LinuxFolders::homeDir() const {
  if (auto home = usablePath(environment_.value(QStringLiteral("HOME")))) {
    return *home;
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
  }
  return QStringLiteral("/");
}

QString LinuxFolders::dataHome() const {
  if (auto xdg = usablePath(environment_.value(QStringLiteral("XDG_DATA_HOME")))) {
    return *xdg;
  }
  return homeDir() + QStringLiteral("/.local/share");
}

QString LinuxFolders::appSupportDir() const {
  return dataHome() + u'/' + QLatin1String(kOrganizationName) + u'/' +
         QLatin1String(kApplicationName);
}

QString LinuxFolders::localAppDataDir() const {
  // Only emptiness is checked: the variable is taken as given, as the plug-in expects.
  if (auto local = environment_.value(QStringLiteral("LOCALAPPDATA")); local && !local->isEmpty()) {
    return *local;
  }
  return dataHome();
}

QString LinuxFolders::tempDir() const {
  if (auto tmp = usablePath(environment_.value(QStringLiteral("TMPDIR")))) {
    return *tmp;
  }
  return QStringLiteral("/tmp");
}

QString LinuxFolders::programDir() const {
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).path();
}

}  // namespace tovrin::platform
