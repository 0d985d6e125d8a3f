#include "common/analytics/platform_services.h"

namespace tovrin {

QCoro::Task<void> PushNotificationServiceImpl::dispose() {
  disposed_ = true;
  disconnect(this, &PushNotificationServiceImpl::issue, nullptr, nullptr);
  co_return;
}

}  // namespace tovrin
