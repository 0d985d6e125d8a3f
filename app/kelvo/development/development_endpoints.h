#pragma once

#include "kelvo/transport/api_endpoint_pool.h"

#include <string>
#include <vector>

namespace tovrin::kelvo::development {

// The endpoints of a development build: the one pinned loopback origin the development backend
// handed over.
struct DevelopmentEndpoints {
  QString baseUrl;
  std::vector<PinnedApiOrigin> pinnedOrigins;
};

// Reads the hand-off at `path`; throws std::runtime_error saying why it cannot be used.
DevelopmentEndpoints readDevelopmentEndpoints(const std::string& path);

}  // namespace tovrin::kelvo::development
