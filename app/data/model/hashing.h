#pragma once

#include <QHashFunctions>
#include <QStringList>
#include <optional>

namespace tovrin::model::detail {

template <typename T>
size_t hashOptional(const std::optional<T>& v, size_t seed = 0) {
  return v ? qHashMulti(seed, true, *v) : ::qHash(false, seed);
}

}  // namespace tovrin::model::detail
