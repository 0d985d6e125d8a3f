#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "common/async/lifetime_scope.h"
#endif

#include "common/controller/base_controller.h"
#include "common/json/json.h"
#include "data/services/remote_config/remote_config_service.h"
#include "feature/login/widgets/link_account_opener.h"

namespace tovrin {

class AuthRepository;
class GoogleSignInService;

struct SocialLoginState {
  bool googleBusy = false;
  bool appleBusy = false;
  bool telegramBusy = false;
  bool emailBusy = false;
  bool telegramEnabled = false;
  bool googleEnabled = false;
  bool appleEnabled = false;
  bool emailEnabled = false;
  bool configLoaded = false;
  bool busy() const { return googleBusy || appleBusy || telegramBusy || emailBusy; }
};

// What the controller asks of the sheet.
class SocialLoginPresenter {
 public:
  virtual ~SocialLoginPresenter() = default;
  // The Telegram sign-in page; true once signed in.
  virtual QCoro::Task<bool> openTelegramSignIn() = 0;
  // The e-mail sheet: its result, and whether it reported a completed sign-in on the way.
  virtual QCoro::Task<std::pair<std::optional<bool>, bool>> runEmailSheet() = 0;
  virtual void showInfoSnackBar(const QString& text) = 0;
  virtual void close(bool linked) = 0;
};

struct SocialLoginDependencies {
  AuthRepository& auth;
  GoogleSignInService& google;
  // The cached remote configuration, without a network request; never fails.
  std::function<QCoro::Task<std::optional<RemoteConfigData>>()> cachedConfig;
  bool russian = false;
};

// The methods of the link-account sheet and their busy flags.
class SocialLoginController final : public BaseStateController<SocialLoginState> {
  Q_OBJECT
 public:
  SocialLoginController(SocialLoginDependencies deps, SocialLoginPresenter& presenter, bool allowTelegram,
                        QObject* parent = nullptr);

  bool showTelegram() const { return allowTelegram_ && state().telegramEnabled; }
  bool showGoogle() const { return state().googleEnabled; }
  // There is no Apple sign-in on this platform, whatever the configuration says.
  bool showApple() const { return false; }
  bool showEmail() const { return state().emailEnabled; }
  bool anyMethodShown() const { return showTelegram() || showGoogle() || showApple() || showEmail(); }

#ifndef Q_MOC_RUN
  LifetimeScope& lifetimeScope() { return lifetime_; }

  ScopedTask<void> loadConfig();
  ScopedTask<void> startGoogle();
  ScopedTask<void> startTelegram();
  ScopedTask<void> startEmail();
#endif
  // The close button: closes with false while idle.
  void closeRequested();

 private:
  template <class F>
  void update(F change) {
    SocialLoginState next = state();
    change(next);
    setState(std::move(next));
  }
  QString failureText(std::exception_ptr error, Json& attributes) const;

  SocialLoginDependencies deps_;
  SocialLoginPresenter& presenter_;
  bool allowTelegram_;
  // Last: ends the controller's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
