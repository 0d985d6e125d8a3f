#pragma once

#include <QPushButton>

namespace tovrin {

class CircularProgress;

// A sign-in button that shows a small spinner in place of its content while its road runs.
class LoginActionButton final : public QPushButton {
  Q_OBJECT
 public:
  LoginActionButton(int spinnerSize, QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }
  void setContent(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CircularProgress* spinner_;
  QString text_;
  bool busy_ = false;
};

}  // namespace tovrin
