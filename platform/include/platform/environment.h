#pragma once

#include <QString>
#include <optional>

namespace tovrin::platform {

// Read access to the process environment, behind an interface so tests can set variables
// without touching the real process.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value, or nothing when it is not set (an empty value is a value).
  virtual std::optional<QString> value(const QString& name) const = 0;
};

class LinuxEnvironment final : public Environment {
 public:
  std::optional<QString> value(const QString& name) const override;
};

}  // namespace tovrin::platform
