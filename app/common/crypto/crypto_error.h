#pragma once

#include <stdexcept>
#include <string>

namespace tovrin::crypto {

// A failure of the cryptographic library itself (no randomness, a cipher that will not
// start), or a caller handing in a key of the wrong size. Never carries key material.
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tovrin::crypto
