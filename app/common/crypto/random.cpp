/*
 * Produces random bytes from OpenSSL and derives byte arrays and bounded integers from any given
 * source. The helpers draw through the source's fill, so a predictable source makes their results
 * predictable too.
 */
#include "common/crypto/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "common/crypto/crypto_error.h"

namespace tovrin::crypto {

void SecureRandom::fill(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    // RAND_bytes takes an int count, so larger requests are filled in several chunks.
    const auto chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    if (RAND_bytes(bytes, chunk) != 1) {
      throw CryptoError("secure random source failed");
    }
    bytes += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
}

QByteArray randomBytes(RandomSource& source, qsizetype size) {
  if (size < 0) {
    throw CryptoError("negative random size");
  }
  QByteArray out(size, Qt::Uninitialized);
  if (size > 0) {
    source.fill(out.data(), static_cast<std::size_t>(size));
  }
  return out;
}

std::uint32_t randomBelow(RandomSource& source, std::uint32_t bound) {
  if (bound == 0) {
    throw CryptoError("random bound must be at least 1");
  }
  // Draws at or above `limit` would make the low values more likely; draw again.
  const std::uint32_t limit =
      std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % bound;
  // With a bound of 10 the limit is 4294967290: the six highest draws are rejected, and each
  // remainder has equally many draws left. The loop ends only once a draw falls below the limit.
  for (;;) {
    std::uint32_t value = 0;
    source.fill(&value, sizeof value);
    if (value < limit) {
      return value % bound;
    }
  }
}

QByteArray secureRandomBytes(qsizetype size) {
  SecureRandom source;
  return randomBytes(source, size);
}

}  // namespace tovrin::crypto
