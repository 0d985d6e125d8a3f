#pragma once

#include "feature/reviewer/reviewer_controller.h"

#include <QFrame>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tovrin {

struct UiContext;
class AnimationController;
class Navigator;

// One imported configuration: protocol, address, host, status chip, delete and connect.
// Shows the server's host, never the link (it carries the password).
class ReviewerCard final : public QFrame {
  Q_OBJECT
 public:
  ReviewerCard(const UiContext& ui, QWidget* parent = nullptr);

  struct View {
    QString protocol;
    QString address;
    QString host;
    QString status;
    bool active = false;
    bool busy = false;
    bool spinner = false;
  };
  void setView(const View& view, const ReviewerTexts& texts);

  QPushButton* toggleButton() const { return toggle_; }
  QToolButton* deleteButton() const { return delete_; }
  // 0 plain, 1 fully highlighted; moves over 240 ms when the card becomes active or stops being so.
  double highlight() const;

 signals:
  void toggleRequested();
  void deleteRequested();

 private:
  const UiContext& ui_;
  QLabel* protocol_;
  QLabel* address_;
  QLabel* host_;
  QLabel* status_;
  QToolButton* delete_;
  QPushButton* toggle_;
  AnimationController* highlight_;
  bool active_ = false;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Lists configurations imported from links, in memory only, and connects or disconnects them
// one at a time.
class ReviewerScreen final : public QWidget {
  Q_OBJECT
 public:
  ReviewerScreen(const UiContext& ui, Navigator& navigator, ReviewerDeps deps, std::function<QWidget*()> profilePage,
                 QWidget* parent = nullptr);
  ~ReviewerScreen() override;

  ReviewerController& controller() { return *controller_; }
  // The add dialog; a confirmed link becomes a new card.
  ScopedTask<void> showAddDialog();
  const std::vector<ReviewerCard*>& cards() const { return cards_; }
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  void refresh();
  const ReviewerTexts& texts() const;

  const UiContext& ui_;
  Navigator& navigator_;
  const LocalizationScope& localization_;
  std::function<QWidget*()> profilePage_;
  std::unique_ptr<ReviewerController> controller_;

  QLabel* title_;
  QToolButton* profileButton_;
  QToolButton* addButton_;
  QStackedWidget* body_;
  QWidget* empty_;
  QLabel* emptyText_;
  QPushButton* emptyAdd_;
  QScrollArea* scroll_;
  QVBoxLayout* cardsLayout_;
  std::vector<ReviewerCard*> cards_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
