#include "main_window.h"

#include "window/title_bar_theme.h"
#include "core/window_rules.h"
#include "corvel/corvel_plugin.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

#include <cmath>

namespace tovrin::runner {

namespace {

Q_LOGGING_CATEGORY(lcRunner, "tovrin.runner")

constexpr const char* kCorvelPluginName = "Corvel";

}  // namespace

EngineWindow::EngineWindow(engine::EngineProject project, std::optional<std::filesystem::path> runtimeFolder)
    : host_(std::move(project)), runtimeFolder_(std::move(runtimeFolder)) {
  setCentralWidget(host_.view());
  connect(&host_, &engine::EngineHost::firstFrame, this, [this] { show(); });
}

EngineWindow::~EngineWindow() { shutDown(); }

void EngineWindow::setPendingDeepLink(std::optional<std::string> link) { inbox_.setPending(std::move(link)); }

bool EngineWindow::create(const QString& title, QPoint origin, QSize size) {
  setWindowTitle(title);
  new runner::TitleBarTheme(this);
  // Qt already maps logical pixels to the screen when it scales (the screen then reports the base
  // DPI); a screen with a higher DPI that Qt does not scale gets the window scaled here.
  const QScreen* screen = QGuiApplication::screenAt(origin);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const auto dpi = static_cast<unsigned>(std::lround(screen != nullptr ? screen->logicalDotsPerInch() : runner::kBaseDpi));
  move(runner::scaleForDpi(origin.x(), dpi), runner::scaleForDpi(origin.y(), dpi));
  resize(runner::scaleForDpi(size.width(), dpi), runner::scaleForDpi(size.height(), dpi));

  // Everything the application may call from its entry is in place before it runs.
  registerPlugins();
  channel_ = std::make_unique<runner::RunnerChannel>(host_.platformMessenger(),
                                                     host_.platformMessenger().defaultContext(), inbox_);
  startPipeServer();
  if (!host_.launch()) {
    qCCritical(lcRunner).noquote() << host_.errorString();
    return false;
  }
  return true;
}

void EngineWindow::registerPlugins() {
  // The VPN plug-in is the only engine plug-in registered, under its registrar name: app links,
  // connectivity, the sign-in views, secure storage, device id, screen information, sharing, the
  // SQLite loader, the tray, URL launching and window management are Qt or platform facilities
  // the application uses directly.
  host_.runOnPlatformThread([this] {
    CorvelRegisterWithRegistrar(&host_.registrarForPlugin(QString::fromLatin1(kCorvelPluginName)));
  });
}

void EngineWindow::startPipeServer() {
  if (!runtimeFolder_) {
    qCWarning(lcRunner) << "No private runtime folder; later starts cannot reach this one";
    return;
  }
  const engine::TaskRunner platformThread(host_.platformMessenger().defaultContext());
  pipeServer_ = std::make_unique<platform::DeepLinkPipeServer>(
      *runtimeFolder_,
      // Server thread: hand the link to the platform thread, where the channel lives.
      [this, platformThread](std::string link) {
        platformThread.post([this, link = std::move(link)] {
          if (channel_) channel_->handleIncomingDeepLink(link);
        });
      },
      [this] { QMetaObject::invokeMethod(this, &EngineWindow::bringToFront, Qt::QueuedConnection); });
  if (!pipeServer_->start()) {
    qCWarning(lcRunner) << "The deep-link socket could not be opened; later starts cannot forward links";
    pipeServer_.reset();
  }
}

void EngineWindow::bringToFront() {
  // Before the first frame there is nothing to show yet; the window appears with that frame. A
  // request queued just before closing must not show the window over a stopped engine.
  if (shutDown_ || !host_.hasDrawnFrame()) return;
  // Un-minimising restores the state it had before (maximised or normal); a hidden window shows.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void EngineWindow::closeEvent(QCloseEvent* event) {
  shutDown();
  event->accept();
}

void EngineWindow::stopDeepLinkPipeServer() {
  if (pipeServer_) pipeServer_->stop();
}

void EngineWindow::shutDown() {
  shutDown_ = true;
  stopDeepLinkPipeServer();
  host_.shutdown();
}

}  // namespace tovrin::runner
