#pragma once

#include <QTemporaryDir>
#include <memory>

#include "platform/folders.h"

namespace tovrin::platform {

// Every folder under one root: a fresh temporary folder (removed with the object) or a
// root the test names. The temp, local-app-data and program folders exist from the
// start; the app-support folder does not, as on a first run.
class FakeFolders final : public Folders {
 public:
  FakeFolders();
  explicit FakeFolders(const QString& root);

  QString root() const { return root_; }
  QString appSupportDir() const override;
  QString localAppDataDir() const override;
  QString tempDir() const override;
  QString programDir() const override;

 private:
  std::unique_ptr<QTemporaryDir> ownedRoot_;
  QString root_;
};

}  // namespace tovrin::platform
