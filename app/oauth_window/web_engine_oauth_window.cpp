// data/oauth_window.so: the Google sign-in window over the embedded browser. Kept out of app.so so
// that the browser's libraries are loaded only when a user signs in with Google.

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

#include "oauth_window_frame.h"

namespace tovrin {
namespace {

constexpr char kProcessName[] = "QtWebEngineProcess";
// Shown until the provider's page names itself.
constexpr char kInitialTitle[] = "Google";

// Where the browser looks for its helper process; without it the browser aborts the program.
bool helperProcessInstalled() {
  const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINE_PROCESS_PATH");
  if (!fromEnvironment.isEmpty()) return QFileInfo(fromEnvironment).isExecutable();
  for (const QString& dir : {QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath),
                             QCoreApplication::applicationDirPath()}) {
    if (QFileInfo(dir + u'/' + QString::fromLatin1(kProcessName)).isExecutable()) return true;
  }
  return false;
}

// The browser ends the whole process when it starts as root with its sandbox on; only the
// person running it may turn the sandbox off, never this program.
bool sandboxRefusesRoot() {
  if (geteuid() != 0) return false;
  if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return false;
  return !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(u' ', Qt::SkipEmptyParts).contains(u"--no-sandbox");
}

// Lets through only what the sign-in may load; hands the redirect to its window instead of loading it.
class OAuthPage final : public QWebEnginePage {
 public:
  OAuthPage(QWebEngineProfile* profile, OAuthWindowHooksRef hooks, QUrl redirectUrl, std::function<void(QUrl)> onRedirect,
            QObject* parent)
      : QWebEnginePage(profile, parent),
        hooks_(std::move(hooks)),
        redirectUrl_(std::move(redirectUrl)),
        onRedirect_(std::move(onRedirect)) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) {
              setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    // A page that rewrites its own address (history API) to the redirect is caught here.
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
      if (hooks_->decide(url, redirectUrl_, true) == OAuthWindowNavigation::Capture) onRedirect_(url);
    });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    switch (hooks_->decide(url, redirectUrl_, isMainFrame)) {
      case OAuthWindowNavigation::Load:
        return true;
      case OAuthWindowNavigation::Capture:
        onRedirect_(url);
        return false;
      case OAuthWindowNavigation::Refuse:
        hooks_->log(OAuthWindowLogLevel::Warning, QStringLiteral("Sign-in window refused a navigation"),
                   {{QStringLiteral("url"), url}, {QStringLiteral("main_frame"), isMainFrame}});
        return false;
    }
    return false;
  }

 private:
  OAuthWindowHooksRef hooks_;
  QUrl redirectUrl_;
  std::function<void(QUrl)> onRedirect_;
};

// One sign-in: a browser over a profile of its own, so nothing of one sign-in (cookies, cache,
// storage) is there for the next.
class OAuthWebWindow final : public OAuthWindowFrame {
 public:
  OAuthWebWindow(OAuthWindowHooksRef hooksRef, QUrl redirect, std::function<void(std::optional<QUrl>)> onDone)
      : OAuthWindowFrame(std::move(hooksRef), std::move(redirect), std::move(onDone)) {
    setWindowTitle(QString::fromLatin1(kInitialTitle));
    // A profile without a storage name keeps nothing on disk: no cookie outlives the window.
    profile_ = new QWebEngineProfile();
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    view_ = new QWebEngineView(this);
    auto* page = new OAuthPage(
        profile_, hooks(), redirectUrl(), [this](QUrl url) { done(std::move(url)); }, view_);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    view_->setPage(page);
    connect(view_, &QWebEngineView::titleChanged, this, [this](const QString& title) {
      if (!title.trimmed().isEmpty()) setWindowTitle(title.trimmed());
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
  }

  ~OAuthWebWindow() override {
    // The page must go before its profile.
    delete view_;
    delete profile_;
  }

  void load(const QUrl& url) override { view_->load(url); }

 private:
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
};

}  // namespace
}  // namespace tovrin

extern "C" __attribute__((visibility("default"))) tovrin::OAuthWindowModule* tovrinCreateOAuthWindow(
    int version, const tovrin::OAuthWindowHooks* hooks) {
  using namespace tovrin;
  if (version != kOAuthWindowModuleVersion || hooks == nullptr || !hooks->decide || !hooks->log) return nullptr;
  if (!helperProcessInstalled()) {
    hooks->log(OAuthWindowLogLevel::Warning,
               QStringLiteral("Google sign-in window unavailable: the embedded browser's helper process is not installed"),
               {});
    return nullptr;
  }
  if (sandboxRefusesRoot()) {
    hooks->log(OAuthWindowLogLevel::Warning,
               QStringLiteral("Google sign-in window unavailable: the embedded browser does not run as root"), {});
    return nullptr;
  }
  return new OAuthWindowsOf<OAuthWebWindow>(*hooks);
}
