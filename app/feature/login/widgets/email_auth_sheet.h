#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "feature/login/widgets/email_auth_controller.h"

namespace tovrin {

class AuthRepository;
class CircularProgress;
class LoginActionButton;
class LoginInputField;
class Timers;

// The 4-digit code input: digits only, at most four, drawn as four cells; red cells while
// an error is shown.
class EmailCodeField final : public QLineEdit {
  Q_OBJECT
 public:
  static constexpr int kCellWidth = 56;
  static constexpr int kCellHeight = 58;
  static constexpr int kCellGap = 10;

  explicit EmailCodeField(QWidget* parent = nullptr);
  void setErrorLook(bool error);
  bool errorLook() const { return error_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool error_ = false;
};

// E-mail sign-in in three steps: address, code, name. Closes with true when done, false on
// "Cancel"; a dismissal gives nothing. `onAuthenticated` runs once per accepted code.
class EmailAuthSheet final : public QWidget {
  Q_OBJECT
 public:
  EmailAuthSheet(bool russian, AuthRepository& auth, Timers& timers, std::function<void()> onAuthenticated,
                 QWidget* parent = nullptr);
  ~EmailAuthSheet() override;

  EmailAuthController& controller() { return *controller_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void close(std::optional<bool> result);
  void primaryAction();

  bool russian_;
  std::unique_ptr<EmailAuthController> controller_;
  EmailAuthStep shownStep_ = EmailAuthStep::email;
  int shownCodeResets_ = 0;
  bool shownBusy_ = false;

  QLabel* icon_;
  QLabel* title_;
  QLabel* text_;
  QLabel* hint_;
  LoginInputField* email_;
  EmailCodeField* code_;
  CircularProgress* codeSpinner_;
  LoginInputField* name_;
  QLabel* error_;
  LoginActionButton* primary_;
  QPushButton* resend_;
  QPushButton* changeEmail_;
  QPushButton* cancel_;
};

}  // namespace tovrin
