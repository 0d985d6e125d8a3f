#pragma once

#include "common/async/lifetime_scope.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Read-only files shipped with the program.
class AssetBundle {
 public:
  virtual ~AssetBundle() = default;
  // The asset's UTF-8 text; nothing when the bundle has no such asset. Other failures throw.
  virtual QCoro::Task<std::optional<QString>> loadString(QString path) = 0;
};

// Assets as files under one folder. A path that leaves the folder is refused.
class FileAssetBundle final : public AssetBundle {
 public:
  explicit FileAssetBundle(QString rootFolder) : root_(std::move(rootFolder)) {}
  QCoro::Task<std::optional<QString>> loadString(QString path) override { return load(std::move(path)); }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  ScopedTask<std::optional<QString>> load(QString path);

  QString root_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
