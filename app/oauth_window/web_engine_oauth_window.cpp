// tovrin_sign_in_window: the Google sign-in window over the embedded browser, as a program of its
// own beside the client. The browser and the GL driver it draws with are loaded by this program
// only, for the length of one sign-in; the client starts it and speaks to it over a pipe.

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

#include "oauth_window/oauth_window_frame.h"
#include "oauth_window/sign_in_window_session.h"

namespace tovrin::sign_in_window {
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

QString obstacle() {
  if (!helperProcessInstalled()) return QStringLiteral("the embedded browser's helper process is not installed");
  if (sandboxRefusesRoot()) return QStringLiteral("the embedded browser does not run as root");
  return QString();
}

// Lets through only what the sign-in may load; hands the redirect to its window instead of loading it.
class OAuthPage final : public QWebEnginePage {
 public:
  using Rule = std::function<bool(const QUrl& url, bool isMainFrame)>;

  OAuthPage(QWebEngineProfile* profile, Rule allow, std::function<void(const QUrl&)> onUrlChanged, QObject* parent)
      : QWebEnginePage(profile, parent), allow_(std::move(allow)) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) {
              setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::urlChanged, this, std::move(onUrlChanged));
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    return allow_(url, isMainFrame);
  }

 private:
  Rule allow_;
};

// One sign-in: a browser over a profile of its own, so nothing of one sign-in (cookies, cache,
// storage) is there for the next.
class OAuthWebWindow final : public OAuthWindowFrame {
 public:
  explicit OAuthWebWindow(WindowSetup setup) : OAuthWindowFrame(std::move(setup)) {
    setWindowTitle(QString::fromLatin1(kInitialTitle));
    // A profile without a storage name keeps nothing on disk: no cookie outlives the window.
    profile_ = new QWebEngineProfile();
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    view_ = new QWebEngineView(this);
    auto* page = new OAuthPage(
        profile_, [this](const QUrl& url, bool isMainFrame) { return allowNavigation(url, isMainFrame); },
        [this](const QUrl& url) { captureIfRedirect(url); }, view_);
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
}  // namespace tovrin::sign_in_window

int main(int argc, char** argv) {
  using namespace tovrin::sign_in_window;
  // The browser draws through GL contexts shared with the window; Qt takes this only before the
  // application object exists. The client itself never sets it, and so never loads a GL driver.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  return runSignInWindow(
      app, [](WindowSetup setup) -> OAuthWindowFrame* { return new OAuthWebWindow(std::move(setup)); }, obstacle);
}
