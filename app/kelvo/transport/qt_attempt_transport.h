#pragma once

#include "kelvo/transport/attempt_transport.h"

#include <QNetworkAccessManager>

namespace tovrin::kelvo {

// Single attempts over one long-lived QNetworkAccessManager: no redirects followed, no cookies,
// no cache, a connect time-out that ends once the request is sent or the channel encrypted, and
// a receive time-out between received pieces. Certificates that fail ordinary verification are
// accepted only when `acceptor` says so for this reply's exact host, port and DER.
class QtAttemptTransport final : public AttemptTransport {
 public:
  explicit QtAttemptTransport(CertificateAcceptor acceptor = {});
  ~QtAttemptTransport() override;

  std::unique_ptr<Attempt> start(const AttemptRequest& request, AttemptListener& listener) override;

 private:
  QNetworkAccessManager manager_;
  CertificateAcceptor acceptor_;
};

}  // namespace tovrin::kelvo
