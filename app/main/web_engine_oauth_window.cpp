#include "main/web_engine_oauth_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <unistd.h>

#include "common/logging/app_logger.h"
#include "common/utils/safe_url_summary.h"
#include "data/services/oauth_redirect.h"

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

Json urlSummary(const QUrl& url) { return safeUrlSummary(url.toString(QUrl::FullyEncoded)); }

// Lets through only what the sign-in may load; hands the redirect to its window instead of loading it.
class OAuthPage final : public QWebEnginePage {
 public:
  OAuthPage(QWebEngineProfile* profile, QUrl redirectUrl, std::function<void(QUrl)> onRedirect, QObject* parent)
      : QWebEnginePage(profile, parent), redirectUrl_(std::move(redirectUrl)), onRedirect_(std::move(onRedirect)) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) {
              setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    // A page that rewrites its own address (history API) to the redirect is caught here.
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
      if (decideOAuthNavigation(url, redirectUrl_, true) == OAuthNavigation::Capture) onRedirect_(url);
    });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    switch (decideOAuthNavigation(url, redirectUrl_, isMainFrame)) {
      case OAuthNavigation::Load:
        return true;
      case OAuthNavigation::Capture:
        onRedirect_(url);
        return false;
      case OAuthNavigation::Refuse:
        AppLogger::warning("Sign-in window refused a navigation",
                           {{"url", urlSummary(url)}, {"main_frame", isMainFrame}});
        return false;
    }
    return false;
  }

 private:
  QUrl redirectUrl_;
  std::function<void(QUrl)> onRedirect_;
};

}  // namespace

namespace detail {

// One sign-in: a top-level window with a browser over a profile of its own.
class OAuthWebWindow final : public QWidget {
 public:
  OAuthWebWindow(const QUrl& redirectUrl, std::function<void(std::optional<QUrl>)> onDone)
      : QWidget(nullptr, Qt::Window), onDone_(std::move(onDone)) {
    setObjectName(QStringLiteral("googleSignInWindow"));
    setWindowTitle(QString::fromLatin1(kInitialTitle));
    // A profile without a storage name keeps nothing on disk: no cookie outlives the window.
    profile_ = new QWebEngineProfile();
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    view_ = new QWebEngineView(this);
    auto* page = new OAuthPage(
        profile_, redirectUrl, [this](QUrl url) { done(std::move(url)); }, view_);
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

  void load(const QUrl& url) { view_->load(url); }

  // Closed from our side: no answer is due any more.
  void dismiss() {
    onDone_ = nullptr;
    hide();
    deleteLater();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (onDone_) AppLogger::info("Google sign-in window closed by the user");
    done(std::nullopt);
  }

 private:
  // Answers once, after the browser's call into us has returned.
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

  std::function<void(std::optional<QUrl>)> onDone_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
};

}  // namespace detail

std::unique_ptr<WebEngineOAuthWindow> WebEngineOAuthWindow::create() {
  if (!helperProcessInstalled()) {
    AppLogger::warning("Google sign-in window unavailable: the embedded browser's helper process is not installed");
    return nullptr;
  }
  if (sandboxRefusesRoot()) {
    AppLogger::warning("Google sign-in window unavailable: the embedded browser does not run as root");
    return nullptr;
  }
  return std::unique_ptr<WebEngineOAuthWindow>(new WebEngineOAuthWindow());
}

WebEngineOAuthWindow::~WebEngineOAuthWindow() {
  delete window_.data();
  pending_.complete(std::nullopt);
}

Future<std::optional<QUrl>> WebEngineOAuthWindow::open(const QUrl& authorizationUrl, const QUrl& redirectUrl,
                                                       QSize size) {
  finish();
  pending_ = Completer<std::optional<QUrl>>();
  Future<std::optional<QUrl>> result = pending_.future();
  if (decideOAuthNavigation(authorizationUrl, redirectUrl, true) != OAuthNavigation::Load) {
    AppLogger::error("Google sign-in window not opened on this address", {}, {{"url", urlSummary(authorizationUrl)}});
    pending_.complete(std::nullopt);
    return result;
  }
  Completer<std::optional<QUrl>> pending = pending_;
  auto* window = new detail::OAuthWebWindow(redirectUrl, [pending](std::optional<QUrl> landed) mutable {
    if (landed) AppLogger::info("Google sign-in window reached the redirect");
    pending.complete(std::move(landed));
  });
  window_ = window;
  window->resize(size);
  window->load(authorizationUrl);
  window->show();
  window->raise();
  window->activateWindow();
  AppLogger::info("Google sign-in window opened", {{"url", urlSummary(authorizationUrl)}});
  return result;
}

void WebEngineOAuthWindow::close() { finish(); }

void WebEngineOAuthWindow::finish() {
  if (window_) window_->dismiss();
  window_ = nullptr;
  pending_.complete(std::nullopt);
}

}  // namespace tovrin
