#pragma once

#include <QHash>

#include "platform/environment.h"

namespace tovrin::platform {

// An environment that holds only what a test sets.
class FakeEnvironment final : public Environment {
 public:
  std::optional<QString> value(const QString& name) const override;
  void set(const QString& name, const QString& value);
  void unset(const QString& name);

 private:
  QHash<QString, QString> values_;
};

}  // namespace tovrin::platform
