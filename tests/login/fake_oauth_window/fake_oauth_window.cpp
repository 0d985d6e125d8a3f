// A sign-in window module without a browser, loaded by the tests the way app.so loads the real
// one. A test "navigates" the window by setting its "navigate" property to an address.

#include <QCloseEvent>
#include <QDynamicPropertyChangeEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "oauth_window/oauth_window_module.h"

namespace tovrin {
namespace {

using Hooks = std::shared_ptr<const OAuthWindowHooks>;

class FakeWebWindow final : public QWidget {
 public:
  FakeWebWindow(Hooks hooks, QUrl redirectUrl, std::function<void(std::optional<QUrl>)> onDone)
      : QWidget(nullptr, Qt::Window), hooks_(std::move(hooks)), redirectUrl_(std::move(redirectUrl)),
        onDone_(std::move(onDone)) {
    setObjectName(QStringLiteral("googleSignInWindow"));
  }

  void dismiss() {
    onDone_ = nullptr;
    hide();
    deleteLater();
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "navigate") {
      const QUrl url = property("navigate").toUrl();
      switch (hooks_->decide(url, redirectUrl_, true)) {
        case OAuthWindowNavigation::Load:
          setProperty("loaded", url);
          break;
        case OAuthWindowNavigation::Capture:
          done(url);
          break;
        case OAuthWindowNavigation::Refuse:
          hooks_->log(OAuthWindowLogLevel::Warning, QStringLiteral("Sign-in window refused a navigation"),
                      {{QStringLiteral("url"), url}, {QStringLiteral("main_frame"), true}});
          break;
      }
      return true;
    }
    return QWidget::event(event);
  }

  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (onDone_) hooks_->log(OAuthWindowLogLevel::Info, QStringLiteral("Google sign-in window closed by the user"), {});
    done(std::nullopt);
  }

 private:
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

  Hooks hooks_;
  QUrl redirectUrl_;
  std::function<void(std::optional<QUrl>)> onDone_;
};

class FakeOAuthWindow final : public OAuthWindowModule {
 public:
  explicit FakeOAuthWindow(const OAuthWindowHooks& hooks) : hooks_(std::make_shared<const OAuthWindowHooks>(hooks)) {}
  ~FakeOAuthWindow() override { delete window_.data(); }

  void open(const QUrl& authorizationUrl, const QUrl& redirectUrl, QSize size,
            std::function<void(std::optional<QUrl>)> onDone) override {
    close();
    auto* window = new FakeWebWindow(hooks_, redirectUrl, std::move(onDone));
    window_ = window;
    window->setProperty("authorizationUrl", authorizationUrl);
    window->resize(size);
    window->show();
  }

  void close() override {
    if (window_) window_->dismiss();
    window_ = nullptr;
  }

 private:
  Hooks hooks_;
  QPointer<FakeWebWindow> window_;
};

}  // namespace
}  // namespace tovrin

extern "C" __attribute__((visibility("default"))) tovrin::OAuthWindowModule* tovrinCreateOAuthWindow(
    int version, const tovrin::OAuthWindowHooks* hooks) {
  if (version != tovrin::kOAuthWindowModuleVersion || hooks == nullptr) return nullptr;
  return new tovrin::FakeOAuthWindow(*hooks);
}
