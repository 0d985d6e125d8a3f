#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>

#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#endif

#include "common/controller/base_controller.h"
#include "feature/login/login_sources.h"
#include "feature/login/widgets/login_legal_documents.h"

namespace tovrin {

class AuthRepository;
class Clock;
class GoogleSignInService;
class MobileApiException;
class PreferencesStore;
class SubscriptionAccessState;
class Timers;
class TokenStorage;
class UrlLauncher;

// What the root hands to the login screen, from the remote configuration.
struct LoginInputs {
  std::optional<QString> updateVersion;
  QString iosStoreUrl;
  QString androidStoreUrl;
  std::optional<QString> loginTitle;
  std::optional<QString> loginSubtitle;
  std::vector<LegalFile> legalFiles;
  bool openReviewerScreen = false;
  bool bypassAccessChecks = false;
  bool telegramLoginEnabled = false;
  bool googleLoginEnabled = true;
  bool emailLoginEnabled = false;
  // No configuration could be read: the screen says so and offers to read it again.
  bool serviceUnreachable = false;
#ifndef Q_MOC_RUN
  std::function<QCoro::Task<void>()> retryConfiguration;
#endif
};

struct LoginState {
  bool guestBusy = false;
  bool qrBusy = false;
  bool telegramBusy = false;
  bool googleBusy = false;
  bool emailBusy = false;
  // The configuration is being read again after the service could not be reached.
  bool configurationRetrying = false;
  bool softUpdateChecked = false;
  // Left for the home or reviewer screen; never reset.
  bool navigated = false;
  QString appVersionLabel;
  std::optional<QString> pendingReferralCode;

  bool anyBusy() const { return guestBusy || qrBusy || telegramBusy || googleBusy || emailBusy; }
  bool operator==(const LoginState&) const = default;
};

enum class SoftUpdateAnswer { update, later };

// How the e-mail sheet ended: its result, whether a code was accepted on the way, and the check of
// the last code sent (it may still be running when the sheet was dismissed).
struct EmailSheetOutcome {
  std::optional<bool> result;
  bool authenticated = false;
  std::optional<Future<bool>> lastVerification;
};

// What the controller asks of the screen: sheets, pages, snack bars and the way out.
class LoginPresenter {
 public:
  virtual ~LoginPresenter() = default;
  virtual bool isRussian() const = 0;
  virtual QCoro::Task<bool> showLegalConsent(LoginLegalDocuments documents) = 0;
  virtual QCoro::Task<std::optional<QString>> askGuestName(QString initialName) = 0;
  virtual QCoro::Task<std::optional<SoftUpdateAnswer>> askSoftUpdate(QString version) = 0;
  virtual QCoro::Task<EmailSheetOutcome> runEmailSheet() = 0;
  // True when the account was signed in there.
  virtual QCoro::Task<bool> openTelegramSignIn() = 0;
  virtual QCoro::Task<bool> openQrPairing() = 0;
  virtual void showErrorSnackBar(const QString& text) = 0;
  virtual void showSuccessSnackBar(const QString& text) = 0;
  // Replaces the login screen with the reviewer or the home screen.
  virtual void replaceWithNext(bool reviewer) = 0;
};

struct LoginDependencies {
  AuthRepository& auth;
  TokenStorage& tokens;
  LoginAccountSources& account;
  SubscriptionAccessState& accessState;
  PreferencesStore& preferences;
  GoogleSignInService& google;
  UrlLauncher& launcher;
  Clock& clock;
  Timers& timers;
  // The download address for the two store links.
  std::function<QString(const QString& iosStoreUrl, const QString& androidStoreUrl)> resolveUpdateUrl;
  // Version and build number of the running program.
  QString appVersion;
  QString appBuildNumber;
};

// The login screen's logic: the sign-in roads with their busy flags, the consent gate, the
// soft-update prompt, the referral banner and the move to the next screen.
class LoginController final : public BaseStateController<LoginState> {
  Q_OBJECT
 public:
  static constexpr char kSoftUpdateDismissedKey[] = "soft_update_dismissed_at_ms";
  static constexpr char kLegalConsentKey[] = "login_legal_consent_signature";
  static constexpr std::chrono::hours kSoftUpdateQuietPeriod{4};
  // Lets the consent sheet leave before the name sheet comes in.
  static constexpr std::chrono::milliseconds kGuestNamePromptDelay{250};

  LoginController(LoginDependencies deps, LoginPresenter& presenter, LoginInputs inputs, QObject* parent = nullptr);

  const LoginInputs& inputs() const { return inputs_; }
  // The scope every coroutine of the controller runs in: none resumes once it is destroyed.
  LifetimeScope& lifetimeScope() { return lifetime_; }
  // The root rebuilt with new configuration: buttons follow at once, the state is kept.
  void setInputs(LoginInputs inputs);

#ifndef Q_MOC_RUN
  // Start-up: version label, then the soft update, the referral banner and the automatic
  // continuation from cached state. Runs once.
  ScopedTask<void> start();

  ScopedTask<void> continueAsGuest();
  ScopedTask<void> startEmailFlow();
  ScopedTask<void> startGoogleFlow();
  ScopedTask<void> startTelegramFlow();
  ScopedTask<void> loginViaQrFlow();
  ScopedTask<void> retryConfiguration();

  ScopedTask<bool> ensureLegalConsentAccepted();
  // Leaves for the next screen when the account may use the service; ends at its next wait once
  // `road` is superseded. After a sign-in road, a check that fails says why and leaves anyway.
  ScopedTask<void> checkAccess(Attempt road);
#endif

  static bool isTerminalReferralError(const MobileApiException& error);

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> maybeShowSoftUpdateDialog(QString version);
  ScopedTask<void> prefetchReferralCode();
  ScopedTask<void> navigateUsingCachedState();
  ScopedTask<void> applyPendingReferralIfNeeded(Attempt road);
  ScopedTask<bool> isIdentified();
  // The guest road from the consent to the sign-in; its failures are continueAsGuest's to show.
  ScopedTask<void> runGuestRoad(Attempt road);
  ScopedTask<void> runGuestSignIn(QString name, Attempt road);
  // A sign-in road begins: the road before it (one that already cleared its busy flag, as the
  // Telegram road does before its access check) ends at its next wait instead of leaving later.
  Attempt beginRoad() { return lifetime_.beginAttempt(Road::signIn); }
#endif
  // The start-up check and the user's sign-in roads are attempts of their own kinds: a road
  // supersedes the road before it, never the start-up check, and the first to navigate wins.
  enum class Road { startUp, signIn };

  void navigateAfterLogin();
  void update(const std::function<void(LoginState&)>& change);
  bool russian() const { return presenter_.isRussian(); }

  LoginDependencies deps_;
  LoginPresenter& presenter_;
  LoginInputs inputs_;
  bool started_ = false;
  // Last: ends the controller's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
