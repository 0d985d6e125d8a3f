/*
 * Turns a token's cancelled state into an exception.
 */
#include "common/async/cancellation.h"

#include "common/async/errors.h"

namespace tovrin {

// Checks once, without waiting.
void CancellationToken::throwIfCancelled() const {
  if (isCancelled()) throw CancelledException();
}

}  // namespace tovrin
