// A sign-in window module without a browser, loaded by the tests the way app.so loads the real
// one. A test "navigates" the window by setting its "navigate" property to an address.

#include <QDynamicPropertyChangeEvent>

#include "oauth_window/oauth_window_frame.h"

namespace tovrin {
namespace {

class FakeWebWindow final : public OAuthWindowFrame {
 public:
  using OAuthWindowFrame::OAuthWindowFrame;

  void load(const QUrl& url) override { setProperty("authorizationUrl", url); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::DynamicPropertyChange ||
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() != "navigate") {
      return OAuthWindowFrame::event(event);
    }
    const QUrl url = property("navigate").toUrl();
    switch (hooks()->decide(url, redirectUrl(), true)) {
      case OAuthWindowNavigation::Load:
        setProperty("loaded", url);
        break;
      case OAuthWindowNavigation::Capture:
        done(url);
        break;
      case OAuthWindowNavigation::Refuse:
        hooks()->log(OAuthWindowLogLevel::Warning, QStringLiteral("Sign-in window refused a navigation"),
                     {{QStringLiteral("url"), url}, {QStringLiteral("main_frame"), true}});
        break;
    }
    return true;
  }
};

}  // namespace
}  // namespace tovrin

extern "C" __attribute__((visibility("default"))) tovrin::OAuthWindowModule* tovrinCreateOAuthWindow(
    int version, const tovrin::OAuthWindowHooks* hooks) {
  if (version != tovrin::kOAuthWindowModuleVersion || hooks == nullptr) return nullptr;
  return new tovrin::OAuthWindowsOf<tovrin::FakeWebWindow>(*hooks);
}
