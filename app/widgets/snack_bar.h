#pragma once

#include "common/theme/app_snack_style.h"
#include "widgets/ui_context.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace tovrin {

class AnimationController;
class TransformEffect;

struct SnackBarAction {
  QString label;
  std::function<void()> onPressed;
};

enum class SnackBarClosedReason { action, dismiss, swipe, hide, remove, timeout };

// A snack bar: the dark card with the kind's icon, the content, an optional action and an
// optional close button. It hides itself after its duration, action or not. Only its buttons and
// a downward swipe belong to it: a click or a wheel turn anywhere else on the card reaches the
// control under it, so a snack bar never eats a click meant for, say, a Save button.
class CustomSnackBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{4000};

  CustomSnackBar(const UiContext& ui, QWidget* content, AppSnackKind kind = AppSnackKind::info,
                 std::optional<SnackBarAction> action = std::nullopt,
                 std::chrono::milliseconds duration = kDefaultDuration, bool showCloseIcon = false,
                 QWidget* parent = nullptr);

  AppSnackKind kind() const { return kind_; }
  std::chrono::milliseconds duration() const { return duration_; }

 signals:
  // The card asks its host to hide it.
  void hideRequested(SnackBarClosedReason reason);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // The widget of the window under a point, as if this card were not there.
  QWidget* widgetBelow(const QPointF& globalPosition) const;

  AppSnackKind kind_;
  std::chrono::milliseconds duration_;
  std::optional<QPointF> dragStart_;
  bool swiped_ = false;
};

// The host of snack bars over one surface (the messenger): one at a time, at the bottom
// with a 16-pixel margin, above everything else on the surface, sheets included.
class SnackBarHost : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kExtensionDuration{7000};

  SnackBarHost(const UiContext& ui, QWidget* surface);
  ~SnackBarHost() override;

  // Shows a snack bar after the current one; a host keeps one at a time, so the current
  // one is removed first, at once.
  void showSnackBar(CustomSnackBar* bar);
  // Localised, markup-aware snack bar with the close icon, 7 s.
  void showInfoSnackBar(const QString& text, AppSnackKind kind = AppSnackKind::info);
  void showErrorSnackBar(const QString& text) { showInfoSnackBar(text, AppSnackKind::error); }
  void showSuccessSnackBar(const QString& text) { showInfoSnackBar(text, AppSnackKind::success); }

  void removeCurrentSnackBar();
  void hideCurrentSnackBar(SnackBarClosedReason reason = SnackBarClosedReason::hide);
  CustomSnackBar* current() const { return current_; }
  bool hasTimer() const { return timer_.isActive(); }
  bool isAnimating() const;

 signals:
  void closed(SnackBarClosedReason reason);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void finish(SnackBarClosedReason reason);

  const UiContext& ui_;
  QWidget* surface_;
  QPointer<CustomSnackBar> current_;
  AnimationController* entrance_;
  TransformEffect* effect_ = nullptr;
  tovrin::TimerHandle timer_;
  bool leaving_ = false;
  SnackBarClosedReason leaveReason_ = SnackBarClosedReason::hide;
};

}  // namespace tovrin
