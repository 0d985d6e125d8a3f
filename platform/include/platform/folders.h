#pragma once

#include <QString>

namespace tovrin::platform {

class Environment;

inline constexpr char kOrganizationName[] = "Tovrin Rivu";
inline constexpr char kApplicationName[] = "Tovrin Dedezez";

// Where the client keeps and finds files. Paths are absolute, without a trailing slash,
// and are not created here (callers make what they write into, e.g. makePrivateDirs).
class Folders {
 public:
  virtual ~Folders() = default;
  // Per-user application data: <data home>/<organisation>/<application>.
  virtual QString appSupportDir() const = 0;
  // The variable "LOCALAPPDATA" when set and not empty, else the per-user data home.
  virtual QString localAppDataDir() const = 0;
  virtual QString tempDir() const = 0;
  // The folder that holds the running program.
  virtual QString programDir() const = 0;
};

// Follows the XDG base-directory rules the way Qt's AppDataLocation does, but with the
// names above rather than whatever QCoreApplication was given, and reading the
// environment through `environment` (kept by reference) so tests can point it anywhere.
class LinuxFolders final : public Folders {
 public:
  explicit LinuxFolders(const Environment& environment);

  QString appSupportDir() const override;
  QString localAppDataDir() const override;
  QString tempDir() const override;
  QString programDir() const override;

 private:
  QString dataHome() const;
  QString homeDir() const;

  const Environment& environment_;
};

}  // namespace tovrin::platform
