#pragma once

#include "common/async/cancellation.h"
#include "kelvo/transport/http_types.h"

#include <qcoro/qcorotask.h>

namespace tovrin::kelvo {

// The last stage of the pipeline: turns one request into one raw answer or a TransportFailure.
class HttpAdapter {
 public:
  virtual ~HttpAdapter() = default;
  virtual QCoro::Task<HttpResponse> fetch(RequestOptions options, CancellationToken cancel) = 0;
};

}  // namespace tovrin::kelvo
