/*
 * Builds the labelled line edit of the sign-in sheets and its style, whose outline follows focus,
 * the enabled state and a dynamic "error" property.
 */
#include "feature/login/widgets/login_input.h"

#include <QStyle>
#include <QVBoxLayout>

namespace tovrin {

QString loginInputStyleSheet() {
  return QStringLiteral(
      "QLineEdit { background: #1E293B; color: white; border: 1px solid #475569; border-radius: 12px;"
      " padding: 10px 12px; font-size: 15px; }"
      "QLineEdit:focus { border: 1.5px solid #38BDF8; }"
      "QLineEdit:disabled { border: 1px solid #334155; color: #94A3B8; }"
      "QLineEdit[error=\"true\"] { border: 1.5px solid #EF4444; }");
}

LoginInputField::LoginInputField(const QString& label, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)), edit_(new QLineEdit(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  label_->setStyleSheet(QStringLiteral("color: white; font-size: 13px;"));
  label_->setBuddy(edit_);
  edit_->setStyleSheet(loginInputStyleSheet());
  edit_->setAccessibleName(label);
  edit_->setMinimumHeight(48);
  layout->addWidget(label_);
  layout->addWidget(edit_);
  // Focus given to the wrapper lands in the line edit, so callers can focus the field as a whole.
  setFocusProxy(edit_);
}

void LoginInputField::setLabel(const QString& label) {
  label_->setText(label);
  edit_->setAccessibleName(label);
}

void LoginInputField::setErrorLook(bool error) {
  if (edit_->property("error").toBool() == error) return;
  edit_->setProperty("error", error);
  // Qt does not re-evaluate property selectors when a dynamic property changes, so this re-polish
  // is what applies or removes the red outline.
  edit_->style()->unpolish(edit_);
  edit_->style()->polish(edit_);
}

}  // namespace tovrin
