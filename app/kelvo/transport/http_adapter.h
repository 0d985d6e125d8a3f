#pragma once

#include "common/async/cancellation.h"
#include "common/async/lifetime_scope.h"
#include "kelvo/transport/http_types.h"

#include <qcoro/qcorotask.h>

namespace tovrin::kelvo {

// The last stage of the pipeline: turns one request into one raw answer or a TransportFailure.
// Each adapter owns the scope of its fetch coroutine.
class HttpAdapter {
 public:
  virtual ~HttpAdapter() = default;
  virtual ScopedTask<HttpResponse> fetch(RequestOptions options, CancellationToken cancel) = 0;
};

}  // namespace tovrin::kelvo
