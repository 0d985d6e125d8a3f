#pragma once

#include "widgets/ui_context.h"

#include <QAbstractButton>

namespace tovrin {

class AnimationController;

// The theme's on/off switch: a rounded track with a round thumb that slides to the end
// when on. Colours come from the theme's switch data by state (on is "selected"); the
// thumb moves over a short animation unless reduce-motion is on. Toggled by a click or by
// the space key; `toggled` reports the new value.
class AppSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit AppSwitch(const UiContext& ui, bool on = false, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // 0 with the thumb at the off end, 1 at the on end.
  double thumbPosition() const;
  WidgetStates states() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  const UiContext& ui_;
  AnimationController* position_;
  bool hovered_ = false;
};

}  // namespace tovrin
