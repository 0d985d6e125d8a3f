#pragma once

#include <QString>

namespace tovrin::crypto {

class RandomSource;

// A random (version 4, variant 1) UUID as 36 lower-case characters, 8-4-4-4-12.
QString uuidV4(RandomSource& source);
QString uuidV4();

}  // namespace tovrin::crypto
