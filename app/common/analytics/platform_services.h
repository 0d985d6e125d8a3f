#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

// An event of the push channel; this platform has none, so none is ever made.
struct PushNotificationIssue {};

class PushNotificationService {
 public:
  virtual ~PushNotificationService() = default;
  // Called on every return to the foreground.
  virtual QCoro::Task<void> onAppResumed() = 0;
  // After a sign-in.
  virtual QCoro::Task<void> schedulePermissionPromptAfterLogin() = 0;
  // Before a sign-out, an account deletion or the end of a rejected session.
  virtual QCoro::Task<void> releaseToken() = 0;
  virtual QCoro::Task<void> dispose() = 0;
};

// No push channel exists on this platform: every operation completes at once.
class PushNotificationServiceImpl final : public QObject, public PushNotificationService {
  Q_OBJECT

 public:
  QCoro::Task<void> onAppResumed() override { return nothingToDo(); }
  QCoro::Task<void> schedulePermissionPromptAfterLogin() override { return nothingToDo(); }
  QCoro::Task<void> releaseToken() override { return nothingToDo(); }
  // Closes the issue stream; there are no channel subscriptions to cancel here.
  QCoro::Task<void> dispose() override { return close(); }
  bool isDisposed() const { return disposed_; }

  LifetimeScope& lifetimeScope() { return lifetime_; }

 signals:
  void issue(const tovrin::PushNotificationIssue& issue);

 private:
  ScopedTask<void> nothingToDo() { co_return; }
  ScopedTask<void> close();

  bool disposed_ = false;
  // Last: ends first.
  LifetimeScope lifetime_;
};

// The VPN control bridge of another platform; nothing to clear here.
class MacOsVpnControlBridge {
 public:
  static QCoro::Task<void> clearAccessContext() { co_return; }
};

}  // namespace tovrin
