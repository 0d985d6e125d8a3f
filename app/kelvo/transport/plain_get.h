#pragma once

#include "kelvo/transport/attempt_transport.h"

#include <qcoro/qcorotask.h>

namespace tovrin::kelvo {

struct PlainGetResult {
  int statusCode = 0;
  Headers headers;
  QByteArray body;
};

// One GET on `transport` with no pool, pinning, interceptors or redirects. Fails with
// TransportFailure on a network failure, and with kind badResponse once the body passes
// `maxBodyBytes` (the transfer is stopped there). The transport must outlive the call.
QCoro::Task<PlainGetResult> plainGet(AttemptTransport& transport, QUrl url, std::chrono::milliseconds connectTimeout,
                                     std::chrono::milliseconds receiveTimeout, qsizetype maxBodyBytes);

}  // namespace tovrin::kelvo
