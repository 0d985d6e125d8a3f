#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace tovrin::crypto {

// A source of random bytes. Services take one so tests can make draws predictable;
// production code hands in SecureRandom.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `size` bytes at `out`; throws CryptoError when no randomness is available.
  virtual void fill(void* out, std::size_t size) = 0;
};

// The operating system's cryptographically secure generator (through OpenSSL).
class SecureRandom final : public RandomSource {
 public:
  void fill(void* out, std::size_t size) override;
};

QByteArray randomBytes(RandomSource& source, qsizetype size);

// A uniform integer in [0, bound); bound must be at least 1. Rejection sampling, so no
// value is favoured.
std::uint32_t randomBelow(RandomSource& source, std::uint32_t bound);

// Shorthands over a SecureRandom.
QByteArray secureRandomBytes(qsizetype size);

}  // namespace tovrin::crypto
