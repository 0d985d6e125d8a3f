#pragma once

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "feature/login/login_controller.h"
#include "feature/login/widgets/login_action_button.h"
#include "widgets/backdrop_cache.h"

namespace tovrin {

struct UiContext;
class Navigator;
class AnimationController;

class LocalizationScope;

// The pages the login screen opens and leaves for, built on demand.
struct LoginScreenRoutes {
  // The home screen, or the reviewer screen when `reviewer`; the login screen's route is
  // replaced by it.
  std::function<QWidget*(bool reviewer, bool bypassAccessChecks)> next;
  // Full pages that close with true once the account is signed in.
  std::function<QWidget*()> telegramSignIn;
  std::function<QWidget*()> qrPairing;
};

// The logo with its pulse and glow; repaints alone, and only when a frame looks different. The
// pulse is slow and soft: it runs at the soft frame rate, and the logo at each of its sizes and
// the glow are pixmaps drawn once per device pixel ratio.
class LoginHero final : public QWidget {
  Q_OBJECT
 public:
  explicit LoginHero(const UiContext& ui, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {200, 200}; }
  double pulse() const;
  double glow() const;
  const AnimationController& driver() const { return *driver_; }
  // Paints the screen behind the logo. With it the logo is opaque: a frame repaints the logo alone
  // instead of every widget under it.
  void setBackdrop(BackdropPainter paintBehind);
  // How often the logo or the glow was drawn into a pixmap.
  int pixmapRenders() const { return pixmapRenders_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // The pulse in steps small enough not to show (a fraction of a pixel at the logo's rim).
  int pulseStep() const;
  int glowLevel() const;
  const QPixmap& shieldAt(int step);
  const QPixmap& halo();

  AnimationController* driver_;
  BackdropPainter paintBehind_;
  int paintedStep_ = -1;
  int paintedGlow_ = -1;
  std::map<int, QPixmap> shields_;
  QPixmap halo_;
  int pixmapRenders_ = 0;
};

// The first screen of a user without an account: the sign-in roads behind the consent gate.
class LoginScreen final : public QWidget, private LoginPresenter {
  Q_OBJECT
 public:
  LoginScreen(const UiContext& ui, Navigator& navigator, const LocalizationScope& localization,
              LoginDependencies deps, LoginScreenRoutes routes, LoginInputs inputs, QWidget* parent = nullptr);
  ~LoginScreen() override;

  LoginController& controller() { return *controller_; }
  void setInputs(LoginInputs inputs) { controller_->setInputs(std::move(inputs)); }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // LoginPresenter
  bool isRussian() const override;
  QCoro::Task<bool> showLegalConsent(LoginLegalDocuments documents) override {
    return presentLegalConsent(std::move(documents));
  }
  QCoro::Task<std::optional<QString>> askGuestName(QString initialName) override {
    return promptGuestName(std::move(initialName));
  }
  QCoro::Task<std::optional<SoftUpdateAnswer>> askSoftUpdate(QString version) override {
    return promptSoftUpdate(std::move(version));
  }
  QCoro::Task<EmailSheetOutcome> runEmailSheet() override { return showEmailSheet(); }
  QCoro::Task<bool> openTelegramSignIn() override { return pushTelegramSignIn(); }
  QCoro::Task<bool> openQrPairing() override { return pushQrPairing(); }
  void showErrorSnackBar(const QString& text) override;
  void showSuccessSnackBar(const QString& text) override;
  void replaceWithNext(bool reviewer) override;

  ScopedTask<bool> presentLegalConsent(LoginLegalDocuments documents);
  ScopedTask<std::optional<QString>> promptGuestName(QString initialName);
  ScopedTask<std::optional<SoftUpdateAnswer>> promptSoftUpdate(QString version);
  ScopedTask<EmailSheetOutcome> showEmailSheet();
  ScopedTask<bool> pushTelegramSignIn();
  ScopedTask<bool> pushQrPairing();

  void refresh();
  static void paintBackdrop(QPainter& p, QSize size);

  BackdropCache backdrop_;
  const UiContext& ui_;
  Navigator& navigator_;
  const LocalizationScope& localization_;
  AuthRepository& auth_;
  UrlLauncher& launcher_;
  Timers& timers_;
  LoginScreenRoutes routes_;
  std::unique_ptr<LoginController> controller_;
  bool startScheduled_ = false;

  LoginHero* hero_;
  QLabel* title_;
  QLabel* subtitle_;
  QLabel* referralBanner_;
  QWidget* unreachable_;
  QLabel* unreachableText_;
  LoginActionButton* retry_;
  QWidget* socialRow_;
  LoginActionButton* google_;
  LoginActionButton* telegram_;
  QWidget* divider_;
  QLabel* dividerText_;
  LoginActionButton* email_;
  LoginActionButton* qr_;
  LoginActionButton* guest_;
  QLabel* version_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
