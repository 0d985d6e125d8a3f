// Entry of the application library: the engine host calls it once, on the GUI thread.

#include "engine/app_entry.h"

#include "common/async/boundary.h"
#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "common/theme/app_fonts.h"
#include "common/utils/app_version.h"
#include "common/theme/dark_theme.h"
#include "common/theme/theme_style_sheet.h"
#include "feature/app/application_root.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/key_protection.h"
#include "widgets/first_paint.h"
#include "widgets/text_scale.h"

#if defined(TOVRIN_WEB_ENGINE)
#include "data/services/sign_in_window_process.h"
#include "data/services/sign_in_window_protocol.h"
#endif

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>


namespace tovrin {
namespace {

// The longest the services wait for the placeholder to reach the screen.
constexpr std::chrono::milliseconds kPlaceholderOnScreenLatest{200};

QString appVersion() { return QString::fromUtf8(tovrin::kAppVersion.data(), qsizetype(tovrin::kAppVersion.size())); }

// The Google sign-in window over the embedded browser, a program beside this one (in a build
// tree and an installed folder alike) started on each sign-in; null where this build has none, and
// the sign-in then says it is unavailable.
std::unique_ptr<OAuthBrowserWindow> makeGoogleSignInWindow() {
#if defined(TOVRIN_WEB_ENGINE)
  return std::make_unique<SignInWindowProcess>(
      QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(sign_in_window::kProgramName)));
#else
  AppLogger::warning("Google sign-in window unavailable: built without the embedded browser");
  return nullptr;
#endif
}

// The real outside world of the program, kept until the application is gone.
class ProgramWorld final : public QObject {
 public:

  ProgramWorld(engine::AppEntryContext& context, QWidget* placeholder, std::shared_ptr<app_fonts::BackgroundLoad> fonts,
               double textScale, QObject* parent)
      : QObject(parent),
        folders_(environment_),
        keys_(QDir(folders_.appSupportDir()).filePath(QStringLiteral("keys"))),
        googleSignInWindow_(makeGoogleSignInWindow()) {
    tovrin::AppEnvironment env;
    env.messenger = context.messenger;
    env.appSupportDir = folders_.appSupportDir();
    env.tunnelConfigFolder = folders_.tempDir();
    env.keyProtection = &keys_;
    env.urlLauncher = &launcher_;
    env.appVersion = appVersion();
    env.appBuildNumber = QString::fromUtf8(kAppBuildNumber.data(), qsizetype(kAppBuildNumber.size()));
    env.googleSignInWindow = googleSignInWindow_.get();
    tovrin::ApplicationRoot::Options options;
    options.placeholder = placeholder;
    options.beforeScreens = [fonts] { fonts->wait(); };
    options.textScale = textScale;
    root_ = std::make_unique<tovrin::ApplicationRoot>(std::move(env), context.rootContainer, std::move(options));
  }
  ~ProgramWorld() override { root_.reset(); }

  tovrin::ApplicationRoot& root() { return *root_; }

 private:
  platform::LinuxEnvironment environment_;
  platform::LinuxFolders folders_;
  platform::LinuxKeyProtection keys_;
  tovrin::DesktopUrlLauncher launcher_;
  std::unique_ptr<OAuthBrowserWindow> googleSignInWindow_;
  std::unique_ptr<tovrin::ApplicationRoot> root_;
};

}  // namespace
}  // namespace tovrin

extern "C" __attribute__((visibility("default"))) int tovrinAppMain(tovrin::engine::AppEntryContext* context) {
  if (context == nullptr || context->rootContainer == nullptr || context->messenger == nullptr) return 1;
  using namespace tovrin;
  QCoreApplication::setApplicationVersion(appVersion());
  // The first request of a start (the route decision's) would load the TLS library on the GUI
  // thread while the first page waits; a pooled thread loads it meanwhile.
  QThreadPool::globalInstance()->start([] {
    if (QSslSocket::supportsSsl()) (void)QSslConfiguration::defaultConfiguration();
  });
  // The fonts load on a pooled thread while the placeholder is drawn and the services start; the
  // root waits for them before it builds the first screen.
  auto fonts = std::make_shared<app_fonts::BackgroundLoad>(app_fonts::defaultDirs());
  // The placeholder is the first frame; everything else starts as soon as it is on screen.
  QWidget* placeholder = makeStartupPlaceholder();
  context->rootContainer->layout()->addWidget(placeholder);
  engine::AppEntryContext entry = *context;
  QPointer<QWidget> held(placeholder);
  QObject* scope = context->appScope;
  auto start = std::make_shared<std::function<void()>>([entry, held, scope, fonts]() mutable {
    // Read before the theme puts the application's own font in place of the system's.
    const double textScale = TextScale::fromSystemFont();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
      theme_style_sheet::apply(*app, DarkTheme::data());
    }
    auto* world = new ProgramWorld(entry, held.data(), std::move(fonts), textScale, scope);
    spawnGuarded(world->root().start(), "application start");
  });
  auto startOnce = guardedSlot("application start", [start] {
    if (auto run = std::exchange(*start, nullptr)) run();
  });
  // The host shows the window right after this entry returns; the watch is in place before that,
  // so the services start on the turn after the placeholder's first frame rather than one frame
  // later. A window not painted by then (or none shown) holds them back no longer.
  afterFirstPaint(placeholder, startOnce, WhileHidden::waitForShow);
  QTimer::singleShot(kPlaceholderOnScreenLatest, scope, startOnce);
  return 0;
}
