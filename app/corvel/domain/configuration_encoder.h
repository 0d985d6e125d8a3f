#pragma once

#include "corvel/models/configuration.h"

#include <QString>

namespace tovrin::corvel {

// Turns a Configuration into the tunnel's TOML text. The template is fixed; only values change,
// and every value passes through one encoder that keeps it inside its TOML string, so no input
// can end a string, open a table or add a key. The result holds the password: never log it.
class ConfigurationEncoder {
 public:
  QString convert(const Configuration& configuration) const;
};

}  // namespace tovrin::corvel
