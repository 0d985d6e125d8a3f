/*
 * Serves environment variables from an in-memory map, so a name set to an empty value still
 * differs from one that is not set.
 */
#include "platform/fake_environment.h"

namespace tovrin::platform {

std::optional<QString> FakeEnvironment::value(const QString& name) const {
  if (auto found = values_.constFind(name); found != values_.cend()) {
    return *found;
  }
  return std::nullopt;
}

void FakeEnvironment::set(const QString& name, const QString& value) { values_.insert(name, value); }

void FakeEnvironment::unset(const QString& name) { values_.remove(name); }

}  // namespace tovrin::platform
