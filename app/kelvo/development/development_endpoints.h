#pragma once

#include "kelvo/transport/api_endpoint_pool.h"

#include <string>
#include <utility>
#include <vector>

namespace tovrin::kelvo::development {

// The endpoints of a development build: the one pinned loopback origin the development backend
// handed over, and its signed mirror document with the key that signs it (none when not named).
struct DevelopmentEndpoints {
  QString baseUrl;
  std::vector<PinnedApiOrigin> pinnedOrigins;
  std::vector<QString> mirrorUrls;
  // Key id → raw Ed25519 public key as unpadded base64url.
  std::vector<std::pair<QString, QString>> mirrorSigningKeys;
};

// Reads the hand-off at `path`; throws std::runtime_error saying why it cannot be used.
DevelopmentEndpoints readDevelopmentEndpoints(const std::string& path);

}  // namespace tovrin::kelvo::development
