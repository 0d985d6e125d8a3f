#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

#include "common/animation/curves.h"
#include "data/repository/billing_records.h"
#include "feature/profile/display_formats.h"
#include "common/l10n/app_localizations.h"
#include "widgets/ui_context.h"

class QGraphicsOpacityEffect;
class QPushButton;
class QVBoxLayout;

namespace tovrin {

class AnimationController;
class AppLocalizations;

// The staged entrance: each part follows its own slice of the one 1100 ms run.
struct SuccessEntrance {
  static constexpr std::chrono::milliseconds kDuration{1100};
  enum class Part { iconScale, iconGlow, cardFade, cardSlide, rowsFade, buttonFade };
  // The part's value (0 to 1) when the run is at `t` (0 to 1).
  static double value(Part part, double t);
};

// How the success page reaches the account linking it offers a guest; both may be empty.
struct GuestLinkActions {
#ifndef Q_MOC_RUN
  // The social sign-in sheet titled `title` with `subtitle` and without Telegram; true once an
  // account was linked.
  std::function<QCoro::Task<bool>(QString title, QString subtitle)> linkAccount;
  // Refreshes the account's profile after a link; failures are ignored.
  std::function<QCoro::Task<void>()> syncProfile;
#endif
};

// The page that confirms a purchase: a check mark, "Subscription activated", the access end and
// the next charge, for a guest an offer to link an account, and the way back.
class SubscriptionPurchaseSuccessScreen final : public QWidget {
  Q_OBJECT
 public:
  SubscriptionPurchaseSuccessScreen(const UiContext& ui, const AppLocalizations& l10n,
                                    std::optional<MobilePaidSubscription> subscription, bool showGuestLinkPrompt,
                                    GuestLinkActions actions, QWidget* parent = nullptr);
  ~SubscriptionPurchaseSuccessScreen() override;

  bool isGuestPromptShown() const { return showGuestLinkPrompt_; }
  // A new input flag that differs from the old one replaces the local value.
  void setShowGuestLinkPrompt(bool show);
  // The entrance's run, 0 to 1.
  double progress() const;

  // The next-charge date is shown only for a renewing subscription with a saved method.
  static std::optional<Instant> nextChargeToShow(const MobilePaidSubscription& subscription);
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> openLinkAccount();
#endif
  void applyEntrance(double t);
  void refresh();
  void close();

  const UiContext& ui_;
  std::unique_ptr<const AppLocalizations> ownL10n_;
  const AppLocalizations& l10n_;
  std::optional<MobilePaidSubscription> subscription_;
  bool inputGuestFlag_;
  bool showGuestLinkPrompt_;
  GuestLinkActions actions_;
  AnimationController* ctrl_;
  QWidget* icon_;
  QWidget* card_;
  QWidget* titleBlock_ = nullptr;
  QGraphicsOpacityEffect* cardOpacity_;
  QWidget* rows_;
  QGraphicsOpacityEffect* rowsOpacity_;
  QWidget* prompt_ = nullptr;
  QWidget* promptDivider_ = nullptr;
  QGraphicsOpacityEffect* promptOpacity_ = nullptr;
  QPushButton* back_;
  QGraphicsOpacityEffect* backOpacity_;
  QVBoxLayout* slideLayout_;
  bool linking_ = false;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
