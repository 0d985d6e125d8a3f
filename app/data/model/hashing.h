/*
 * Lets the model types' qHash functions hash optional fields and instants, which hash by their
 * microsecond count.
 */
#pragma once

#include <QHashFunctions>
#include <QStringList>
#include <optional>

#include "common/time/instant.h"

namespace tovrin::model::detail {

inline size_t hashValue(const Instant& v, size_t seed = 0) { return ::qHash(v.micros(), seed); }
template <typename T>
size_t hashValue(const T& v, size_t seed = 0) {
  using ::qHash;
  // The using declaration keeps Qt's overloads visible beside those found by argument type.
  return qHash(v, seed);
}

template <typename T>
size_t hashOptional(const std::optional<T>& v, size_t seed = 0) {
  return v ? hashValue(*v, seed + 1) : ::qHash(false, seed);
}

}  // namespace tovrin::model::detail
