#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "common/async/lifetime_scope.h"
#endif

#include "common/async/broadcast.h"
#include "common/controller/base_controller.h"
#include "data/repository/telegram_auth_repository.h"
#include "data/services/telegram_auth_deep_link_service.h"

namespace tovrin {

class Clock;
class UrlLauncher;

// The phases of one Telegram sign-in attempt.
enum class TelegramAuthPhase {
  // Opening the session at the backend: a spinner and the "opening" text.
  starting,
  // The session is open and the browser is being launched; polling runs.
  authorizing,
  // The browser took the address (or a link came back): the user confirms in Telegram while
  // polling runs; "Continue with Telegram" launches again.
  waiting,
  // The backend said "completed": polling has stopped and the completion request runs.
  completing,
  // Something went wrong: the red icon, the message and Cancel. A late "completed" still completes.
  failed,
  // The session expired: as failed, with the expiry text.
  expired,
};

const char* telegramAuthPhaseName(TelegramAuthPhase phase);

struct TelegramAuthState {
  TelegramAuthPhase phase = TelegramAuthPhase::starting;
  std::optional<QString> sessionId;
  std::optional<QUrl> authUrl;
  std::optional<QString> errorMessage;
  bool completing = false;
  bool resolvingResult = false;
  std::optional<QString> lastStatus;
  int pollCount = 0;
  // Monotonic time of the last launch of the browser.
  std::optional<std::chrono::microseconds> lastLaunch;
  // The last launch did not reach a browser: the page offers the address to copy instead of
  // asking the user to return from Telegram.
  bool launchFailed = false;
};

class AppHaptics;

struct TelegramAuthDependencies {
  TelegramAuthRepository& repository;
  TelegramAuthDeepLinkService& deepLinks;
  UrlLauncher& launcher;
  Clock& clock;
  bool russian = false;
  // The "copied" effect of the link's copy button; none: no effect.
  AppHaptics* haptics = nullptr;
};

// Drives one Telegram sign-in: opens the session, launches the browser, polls, takes the
// link that comes back, completes the session. Emits finished(true) once signed in.
class TelegramAuthController final : public BaseStateController<TelegramAuthState> {
  Q_OBJECT
 public:
  TelegramAuthController(TelegramAuthDependencies deps, TelegramAuthIntent intent, QObject* parent = nullptr);
  ~TelegramAuthController() override;

#ifndef Q_MOC_RUN
  LifetimeScope& lifetimeScope() { return lifetime_; }

  // Runs once, after the page's first frame. The sign-in is an attempt: stop() or a new start
  // ends it, and with it its polling.
  ScopedTask<void> startFlow();
  // "Continue with Telegram": the auth address again.
  ScopedTask<void> launchAgain();
#endif
  void onLifecycleChanged(const QString& state);
  // The page is leaving: the sign-in attempt ends, no more polls, and no more links are taken.
  void stop();

  // The text under the title for the current phase.
  QString statusText() const;

  // The login result carried by a link, from its query or else its fragment; empty when none.
  static QString extractAuthResult(const QUrl& link);

 signals:
  void finished(bool signedIn);

 private:
#ifndef Q_MOC_RUN
  // Whether the system took the address.
  ScopedTask<bool> launchExternally(QUrl url);
  ScopedTask<void> completeSession(QString sessionId, QString source);
  ScopedTask<void> resolveWidgetResult(QString result, QStringList payloadKeys, QString reason);
  // Polls the session for the sign-in attempt; its snapshots count only while it is current.
  void startPolling(Attempt signIn);
#endif
  void bindDeepLinks();
  void handleDeepLink(const QUrl& link, const QString& reason);
  void applySnapshot(const TelegramAuthSessionSnapshot& snapshot, const QString& source);
  void onPollError(std::exception_ptr error);
  void setPhase(TelegramAuthPhase phase, const QString& reason, bool log = true);
  template <class F>
  void update(F change) {
    TelegramAuthState next = state();
    change(next);
    setState(std::move(next));
  }
  QString failedText() const;
  QString expiredText() const;
  std::string sessionIdForLog() const;

  TelegramAuthDependencies deps_;
  TelegramAuthIntent intent_;
  Subscription pollSubscription_;
  Subscription deepLinkSubscription_;
  TelegramAuthDeepLinkService::WaitingScope waiting_;
  // Last: ends the controller's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
