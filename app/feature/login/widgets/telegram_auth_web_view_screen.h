#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "feature/login/widgets/telegram_auth_controller.h"
#include "widgets/app_haptics.h"

namespace tovrin {

class CircularProgress;
class LinkCopyPanel;

// The full page of one Telegram sign-in. Pops with true once signed in, false on Cancel, and
// nothing on the back arrow or Esc.
class TelegramAuthWebViewScreen final : public QWidget {
  Q_OBJECT
 public:
  TelegramAuthWebViewScreen(TelegramAuthDependencies deps, TelegramAuthIntent intent = TelegramAuthIntent::signIn,
                            QWidget* parent = nullptr);
  ~TelegramAuthWebViewScreen() override;

  TelegramAuthController& controller() { return *controller_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void close(std::optional<bool> result);

  std::unique_ptr<TelegramAuthController> controller_;
  AppHaptics noHaptics_;
  bool russian_;
  bool started_ = false;
  QPushButton* back_;
  QLabel* title_;
  QLabel* status_;
  CircularProgress* progress_;
  QLabel* errorIcon_;
  QPushButton* continue_;
  LinkCopyPanel* linkPanel_;
  QPushButton* cancel_;
};

}  // namespace tovrin
