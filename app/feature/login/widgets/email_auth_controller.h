#pragma once

#include <exception>

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "common/async/lifetime_scope.h"
#endif

#include "common/async/future.h"
#include "common/controller/base_controller.h"
#include "common/time/clock.h"
#include "data/repository/auth_models.h"

namespace tovrin {

class AuthRepository;

// Told when a code goes to the service for checking: completes with whether it was accepted, also
// when the sheet has closed meanwhile (the session is stored either way).
using EmailVerificationWatch = std::function<void(Future<bool> accepted)>;

enum class EmailAuthStep { email, code, name };

struct EmailAuthState {
  EmailAuthStep step = EmailAuthStep::email;
  std::optional<EmailAuthChallenge> challenge;
  QString sentTo;
  bool busy = false;
  std::optional<QString> error;
  std::int64_t resendCountdown = 0;
  QString suggestedName;
  // The name the service already holds for the account (its answer's display name), empty when
  // it holds none: only a confirmed name equal to it needs no request.
  QString serviceName;
  // Bumped whenever the code input must be emptied (new challenge, changed address).
  int codeResets = 0;
  bool operator==(const EmailAuthState&) const = default;
};

// The e-mail sign-in: request a code, verify it, confirm the name. The sheet feeds it the
// texts of its inputs and follows its state.
class EmailAuthController final : public BaseStateController<EmailAuthState> {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kResendTick{1};
  static constexpr int kCodeLength = 4;

  EmailAuthController(bool russian, AuthRepository& auth, Timers& timers, std::function<void()> onAuthenticated,
                      EmailVerificationWatch onVerifying = {}, QObject* parent = nullptr);
  ~EmailAuthController() override;

  static bool looksLikeEmail(const QString& address);

#ifndef Q_MOC_RUN
  LifetimeScope& lifetimeScope() { return lifetime_; }

  ScopedTask<void> requestCode(QString address);
  ScopedTask<void> resendCode(QString address);
  ScopedTask<void> verifyCode(QString code);
  ScopedTask<void> completeName(QString name);
#endif
  void editEmail();
  void clearError();

 signals:
  // The sheet is done: true after sign-in (and the name step).
  void finished(bool result);

 private:
  void startResendTimer();
  // Ends a busy step: shows the failure (the backend's words, else the fallback) if there was one.
  void settle(const std::exception_ptr& failure, const QString& fallback);
  void update(const std::function<void(EmailAuthState&)>& change);

  bool russian_;
  AuthRepository& auth_;
  Timers& timers_;
  std::function<void()> onAuthenticated_;
  EmailVerificationWatch onVerifying_;
  TimerHandle resendTimer_;
  // Last: ends the controller's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
