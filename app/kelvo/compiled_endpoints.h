#pragma once

#include "kelvo/transport/api_endpoint_pool.h"

#include <QList>
#include <QSslCertificate>

#include <vector>

namespace tovrin::kelvo {

// The compiled configuration as the pool takes it; the certificates are decoded once.
const std::vector<QString>& compiledBaseUrls();
const std::vector<PinnedApiOrigin>& compiledPinnedOrigins();
QString productionBaseUrl();
// Certificates a build trusts besides the system's for ordinary verification: in a development
// build the development backend's, which its catalog's servers present to latency probes; none
// in a production build.
QList<QSslCertificate> developmentTrustedCertificates();

}  // namespace tovrin::kelvo
