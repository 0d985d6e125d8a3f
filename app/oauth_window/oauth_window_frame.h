#pragma once

// What every sign-in window module shares, whatever shows the page: the window answers once,
// from the event loop, and never once it was dismissed. Header-only, Qt-only: a module links
// nothing of the application.

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "oauth_window_module.h"

namespace tovrin {

// Shared with the windows: a dismissed one lives on until its deferred delete, which may come
// after the module's object is gone.
using OAuthWindowHooksRef = std::shared_ptr<const OAuthWindowHooks>;

// One sign-in's top-level window; a subclass shows the page.
class OAuthWindowFrame : public QWidget {
 public:
  OAuthWindowFrame(OAuthWindowHooksRef hooks, QUrl redirectUrl, std::function<void(std::optional<QUrl>)> onDone)
      : QWidget(nullptr, Qt::Window),
        hooks_(std::move(hooks)),
        redirectUrl_(std::move(redirectUrl)),
        onDone_(std::move(onDone)) {
    setObjectName(QStringLiteral("googleSignInWindow"));
  }

  virtual void load(const QUrl& url) = 0;

  // Closed from our side: no answer is due any more.
  void dismiss() {
    onDone_ = nullptr;
    hide();
    deleteLater();
  }

 protected:
  const OAuthWindowHooksRef& hooks() const { return hooks_; }
  const QUrl& redirectUrl() const { return redirectUrl_; }

  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (onDone_) hooks_->log(OAuthWindowLogLevel::Info, QStringLiteral("Google sign-in window closed by the user"), {});
    done(std::nullopt);
  }

  // Answers once, after the page's call into us has returned.
  void done(std::optional<QUrl> landed) {
    if (!onDone_) return;
    auto onDone = std::move(onDone_);
    onDone_ = nullptr;
    hide();
    QTimer::singleShot(0, this, [this, onDone = std::move(onDone), landed = std::move(landed)]() {
      onDone(landed);
      deleteLater();
    });
  }

 private:
  OAuthWindowHooksRef hooks_;
  QUrl redirectUrl_;
  std::function<void(std::optional<QUrl>)> onDone_;
};

// The module's object over windows of type `Window` (an OAuthWindowFrame made from the hooks,
// the redirect address and the answer), one open at a time.
template <class Window>
class OAuthWindowsOf final : public OAuthWindowModule {
 public:
  explicit OAuthWindowsOf(const OAuthWindowHooks& hooks) : hooks_(std::make_shared<const OAuthWindowHooks>(hooks)) {}
  ~OAuthWindowsOf() override { delete window_.data(); }

  void open(const QUrl& authorizationUrl, const QUrl& redirectUrl, QSize size,
            std::function<void(std::optional<QUrl>)> onDone) override {
    close();
    auto* window = new Window(hooks_, redirectUrl, std::move(onDone));
    window_ = window;
    window->resize(size);
    window->load(authorizationUrl);
    window->show();
    window->raise();
    window->activateWindow();
  }

  void close() override {
    if (window_) window_->dismiss();
    window_ = nullptr;
  }

 private:
  OAuthWindowHooksRef hooks_;
  QPointer<Window> window_;
};

}  // namespace tovrin
