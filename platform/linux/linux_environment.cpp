/*
 * Looks up one environment variable, keeping an unset name (nullopt) apart from one that is set
 * but empty.
 */
#include "platform/environment.h"

#include <QtGlobal>

namespace tovrin::platform {

std::optional<QString> LinuxEnvironment::value(const QString& name) const {
  const QByteArray key = name.toLocal8Bit();
  if (!qEnvironmentVariableIsSet(key.constData())) {
    return std::nullopt;
  }
  return qEnvironmentVariable(key.constData());
}

}  // namespace tovrin::platform
