#pragma once

#include "kelvo/transport/api_endpoint_pool.h"

#include <QList>
#include <QSslCertificate>

#include <utility>
#include <vector>

namespace tovrin::kelvo {

// Where the API is: the base URL every client is built with, the pool's further base URLs and
// pinned origins, and the signed mirror documents.
struct ApiEndpoints {
  QString baseUrl;
  std::vector<QString> baseUrls;
  std::vector<PinnedApiOrigin> pinnedOrigins;
  std::vector<QString> mirrorUrls;
  // The keys the mirror documents are signed with: key id → raw Ed25519 public key as unpadded
  // base64url.
  std::vector<std::pair<QString, QString>> mirrorSigningKeys;
};

// The compiled endpoints of this build (in a development build, the development backend's, with
// its mirror and signing key; a production build trusts only the compiled signing keys).
ApiEndpoints compiledEndpoints();

// The compiled configuration as the pool takes it; the certificates are decoded once.
const std::vector<QString>& compiledBaseUrls();
const std::vector<PinnedApiOrigin>& compiledPinnedOrigins();
QString productionBaseUrl();
// Certificates a build trusts besides the system's for ordinary verification: in a development
// build the development backend's, which its catalog's servers present to latency probes; none
// in a production build.
QList<QSslCertificate> developmentTrustedCertificates();

}  // namespace tovrin::kelvo
