#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "feature/login/widgets/social_login_controller.h"

namespace tovrin {

class CircularProgress;
class Navigator;
class SheetCloseButton;
class Timers;

// One method button of the sheet: an icon (a spinner while busy) and a one-line label on a
// gradient or plain background. Dimmed while it takes no taps.
class LinkMethodButton final : public QAbstractButton {
 public:
  struct Look {
    QString iconGlyph;       // a Material icon name, or a letter when `iconFont` is false
    bool iconFont = true;
    QColor iconColour;
    std::vector<QColor> gradient;  // top-left to bottom-right; empty: `background`
    QColor background;
    QColor foreground;
    std::optional<QColor> border;
  };
  LinkMethodButton(const QString& label, Look look, QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  QSize sizeHint() const override { return {320, 52}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void placeSpinner();
  Look look_;
  CircularProgress* spinner_;
  bool busy_ = false;
};

struct LinkAccountSheetArgs {
  QString title;
  QString subtitle;
  bool allowTelegram = true;
  // The two openers' texts and Telegram rule.
  static LinkAccountSheetArgs forOpener(LinkAccountOpener opener, bool russian);
};

// The "Link account" sheet: signs in with another method, which replaces the current session.
// Closes with true once linked, false from the close button, nothing when dismissed.
class SocialLoginSheet final : public QWidget, private SocialLoginPresenter {
  Q_OBJECT
 public:
  // `telegramSignIn` builds the Telegram sign-in page; `timers` runs the e-mail sheet's countdown.
  SocialLoginSheet(SocialLoginDependencies deps, LinkAccountSheetArgs args, Timers& timers,
                   std::function<QWidget*()> telegramSignIn, QWidget* parent = nullptr);
  ~SocialLoginSheet() override;

  SocialLoginController& controller() { return *controller_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // SocialLoginPresenter
  QCoro::Task<bool> openTelegramSignIn() override { return pushTelegramSignIn(); }
  QCoro::Task<std::pair<std::optional<bool>, bool>> runEmailSheet() override { return showEmailSheet(); }
  void showInfoSnackBar(const QString& text) override;
  void close(bool linked) override;

  ScopedTask<bool> pushTelegramSignIn();
  ScopedTask<std::pair<std::optional<bool>, bool>> showEmailSheet();

  void refresh();
  Navigator* navigator() const;

  AuthRepository& auth_;
  Timers& timers_;
  bool russian_;
  std::function<QWidget*()> telegramSignIn_;
  std::unique_ptr<SocialLoginController> controller_;
  bool loadStarted_ = false;
  SheetCloseButton* close_;
  QWidget* loading_;
  QLabel* unavailable_;
  LinkMethodButton* telegram_;
  LinkMethodButton* google_;
  LinkMethodButton* apple_;
  LinkMethodButton* email_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
