#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace tovrin {

// The text input of the sign-in sheets: the label above a filled field whose outline is thin
// and grey, thicker in the brand colour when focused, red while an error is shown.
class LoginInputField final : public QWidget {
  Q_OBJECT
 public:
  LoginInputField(const QString& label, QWidget* parent = nullptr);

  QLineEdit* edit() const { return edit_; }
  void setLabel(const QString& label);
  void setErrorLook(bool error);

 private:
  QLabel* label_;
  QLineEdit* edit_;
};

// The style of the field; shared with the code cells of the e-mail sheet.
QString loginInputStyleSheet();

}  // namespace tovrin
