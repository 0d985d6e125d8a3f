/*
 * Swaps a button's text for a centred spinner while it is busy; the latest text is kept aside so
 * that it can be put back when the work ends.
 */
#include "feature/login/widgets/login_action_button.h"

#include "widgets/web_view/circular_progress.h"

namespace tovrin {

LoginActionButton::LoginActionButton(int spinnerSize, QWidget* parent)
    : QPushButton(parent), spinner_(new CircularProgress(this)) {
  spinner_->setFixedSize(spinnerSize, spinnerSize);
  spinner_->hide();
  setCursor(Qt::PointingHandCursor);
}

void LoginActionButton::setContent(const QString& text) {
  text_ = text;
  // While busy the new text is only stored; setBusy(false) shows it later.
  if (!busy_) setText(text);
}

void LoginActionButton::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  setText(busy ? QString() : text_);
  spinner_->setVisible(busy);
  setProperty("busy", busy);
}

void LoginActionButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

}  // namespace tovrin
