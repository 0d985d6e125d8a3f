/*
 * On close, marks the service disposed, then disconnects every listener from its issue signal.
 */
#include "common/analytics/platform_services.h"

namespace tovrin {

ScopedTask<void> PushNotificationServiceImpl::close() {
  disposed_ = true;
  disconnect(this, &PushNotificationServiceImpl::issue, nullptr, nullptr);
  co_return;
}

}  // namespace tovrin
