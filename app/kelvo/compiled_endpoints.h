#pragma once

#include "kelvo/transport/api_endpoint_pool.h"

#include <vector>

namespace tovrin::kelvo {

// The compiled configuration as the pool takes it; the certificates are decoded once.
const std::vector<QString>& compiledBaseUrls();
const std::vector<PinnedApiOrigin>& compiledPinnedOrigins();
QString productionBaseUrl();

}  // namespace tovrin::kelvo
