/*
 * Paints the drag handle and the close button of sheets, both with fixed sizes and colours. The
 * handle takes no mouse input. The button tracks hovering itself, while its pressed state, clicks
 * and keyboard handling come from QAbstractButton; each paint picks fill and border from these
 * states.
 */
#include "widgets/sheet_parts.h"

#include "common/theme/state_colors.h"
#include "widgets/custom_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace tovrin {

namespace {
const QColor kHandle = argb(0xFF334155);
const QColor kCloseBorder = argb(0xFF1E293B);
const QColor kCloseIcon = argb(0xFFCBD5E1);
const QColor kCloseHover = argb(0x1438BDF8);
const QColor kClosePressed = argb(0x2938BDF8);
const QColor kCloseFocus = argb(0xFF38BDF8);
constexpr QSize kHandleSize{44, 4};
constexpr QSize kCloseSize{36, 36};
constexpr double kCloseRadius = 14;
constexpr int kCloseIconSize = 18;
}  // namespace

SheetDragHandle::SheetDragHandle(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sheet-drag-handle"));
  setFixedSize(kHandleSize);
  // Presses pass through to the widget underneath, so the handle does not swallow the start of a
  // drag.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SheetDragHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kHandle);
  // Half the height of 4 gives radius 2, so the ends are full half circles.
  p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
}

SheetCloseButton::SheetCloseButton(const QString& accessibleLabel, QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(kCloseSize);
  setAccessibleName(accessibleLabel);
  setToolTip(accessibleLabel);
  setCursor(Qt::PointingHandCursor);
  // Takes focus by Tab and by click; paintEvent() tells the two apart for the border.
  setFocusPolicy(Qt::StrongFocus);
}

void SheetCloseButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SheetCloseButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void SheetCloseButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, so the 1-pixel pen covers whole pixels instead of being cut at the edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kCloseRadius, kCloseRadius);
  // The splash stays inside the same corners.
  if (isDown()) {
    p.fillPath(shape, kClosePressed);
  } else if (hovered_) {
    p.fillPath(shape, kCloseHover);
  }
  // The focus shows as the accent border once the keyboard moved it here.
  const bool focusRing = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
  p.setPen(focusRing ? QPen(kCloseFocus, 2) : QPen(kCloseBorder, 1));
  p.drawPath(shape);
  CustomIcon::paint(p, rect(), AppIcon::close, kCloseIcon, kCloseIconSize);
}

}  // namespace tovrin
