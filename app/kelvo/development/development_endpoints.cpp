/*
 * Turns the checked hand-off file into endpoint types, reporting each failure as an exception that
 * carries the reason.
 */
#include "kelvo/development/development_endpoints.h"

#include "kelvo/development/handoff_file.h"

#include <stdexcept>

namespace tovrin::kelvo::development {

DevelopmentEndpoints readDevelopmentEndpoints(const std::string& path) {
  const auto result = devhandoff::read(path);
  if (!result.handoff) throw std::runtime_error(result.problem);
  const auto& handoff = *result.handoff;
  // Strict decoding gives an empty array on a malformed character, where the default would skip it
  // and yield a different certificate.
  const QByteArray certificate = QByteArray::fromBase64(QByteArray::fromStdString(handoff.certificateBase64),
                                                        QByteArray::AbortOnBase64DecodingErrors);
  if (certificate.isEmpty()) throw std::runtime_error("the hand-off certificate is not base64");
  const QString url = QString::fromStdString(handoff.baseUrl);
  // The base URL doubles as the pinned origin's URL, so requests to it are matched with this
  // certificate.
  DevelopmentEndpoints endpoints{url, {PinnedApiOrigin{url, QString::fromStdString(handoff.host), certificate}}, {}, {}};
  // The reader has already made sure that a named mirror comes with its key id and key.
  if (!handoff.mirrorUrl.empty()) {
    endpoints.mirrorUrls.push_back(QString::fromStdString(handoff.mirrorUrl));
    endpoints.mirrorSigningKeys.emplace_back(QString::fromStdString(handoff.mirrorKeyId),
                                             QString::fromStdString(handoff.mirrorPublicKey));
  }
  return endpoints;
}

}  // namespace tovrin::kelvo::development
