#pragma once

#include "feature/app/links/app_link_route.h"
#include "feature/root/root_route_controller.h"

#include <QObject>
#include <functional>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class Navigator;

class PreferencesStore;
class TokenStorage;

// The services of other features that links feed.
class AppLinkServices {
 public:
  virtual ~AppLinkServices() = default;
  virtual void emitTelegramAuthLink(const QUrl& link) = 0;
  // False when the checkout flow already knows the token.
  virtual bool emitCheckoutToken(const QString& token) = 0;
  virtual std::optional<QString> pendingCheckoutToken() const = 0;
  // Signs this device into the token's account, refreshes and broadcasts the access, syncs the
  // managed servers. Throws MobileApiException on API errors.
  virtual QCoro::Task<void> pairThisDevice(QString token) = 0;
  virtual QCoro::Task<void> approvePairing(QString token) = 0;
  virtual QCoro::Task<std::optional<ReferralActivationResult>> applyPendingReferral() = 0;
};

// Decides what each incoming link means and acts on it.
class AppLinkHandler final : public QObject {
  Q_OBJECT
 public:
  static constexpr char kPendingReferralCodeKey[] = "pending_referral_code";

  struct Dependencies {
    std::function<Navigator*()> navigator;
    AppLinkServices& services;
    TokenStorage& tokens;
    PreferencesStore& preferences;
    std::function<QWidget*()> makeProfileScreen;
    // Replaces every route by a fresh root screen.
    std::function<void()> resetToFreshRoot;
    std::function<bool()> isRussian;
  };

  explicit AppLinkHandler(Dependencies deps, QObject* parent = nullptr);

  LifetimeScope& lifetimeScope() { return lifetime_; }

#ifndef Q_MOC_RUN
  ScopedTask<void> handleUri(QUrl uri, bool retryIfContextUnavailable = true);
#endif

 private:
#ifndef Q_MOC_RUN
  // Without a stored session both invite the user to sign in and send nothing.
  ScopedTask<void> openProfileWhenSignedIn();
  ScopedTask<void> returnFromCheckout(QString token);
  ScopedTask<void> pairThisDevice(QString token);
  ScopedTask<void> approvePairingRequest(QString token);
  ScopedTask<void> applyReferral(QString code);
  ScopedTask<bool> confirm(QString title, QString text);
  ScopedTask<bool> hasAccessToken();
#endif
  void openProfile();
  void showSnack(const QString& text, AppSnackKind kind);
  void showFailure(std::exception_ptr error);

  Dependencies deps_;
  // Last: ends the handler's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
