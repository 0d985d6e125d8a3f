#include "engine/engine_host.h"

#include "engine/app_entry.h"
#include "engine_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QThread>
#include <QVBoxLayout>

namespace tovrin::engine {

EngineProject EngineProject::besideProgram(QStringList entryArguments) {
  EngineProject project;
  project.dataFolder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"));
  project.entryArguments = std::move(entryArguments);
  return project;
}

QString EngineProject::appLibraryPath() const { return QDir(dataFolder).filePath(appLibraryName); }

EngineHost::EngineHost(EngineProject project, QObject* parent)
    : QObject(parent), project_(std::move(project)), platformThread_(std::make_unique<QThread>()) {
  platformThread_->setObjectName(QStringLiteral("platform"));
  platformContext_ = new QObject;
  platformContext_->moveToThread(platformThread_.get());
  // Deleted on its own thread as the thread's loop ends.
  connect(platformThread_.get(), &QThread::finished, platformContext_, &QObject::deleteLater);
  platformThread_->start();
  messengers_ = std::make_unique<MessengerPair>(&guiContext_, platformContext_);

  view_ = new QWidget;
  view_->setObjectName(QStringLiteral("engineView"));
  auto* layout = new QVBoxLayout(view_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_->installEventFilter(this);
}

EngineHost::~EngineHost() {
  shutdown();
  // Still ours when nobody embedded it.
  if (view_ && view_->parent() == nullptr) delete view_.data();
}

PluginRegistrar& EngineHost::registrarForPlugin(const QString& pluginName) {
  auto& registrar = registrars_[pluginName];
  if (!registrar) registrar = std::make_unique<PluginRegistrar>(pluginName, platformMessenger(), platformContext_);
  return *registrar;
}

void EngineHost::runOnPlatformThread(const std::function<void()>& task) {
  if (QThread::currentThread() == platformThread_.get()) {
    task();
    return;
  }
  QMetaObject::invokeMethod(platformContext_, task, Qt::BlockingQueuedConnection);
}

bool EngineHost::launch() {
  if (launched_ || shutDown_) {
    error_ = QStringLiteral("The application was already launched");
    return false;
  }
  const QString path = project_.appLibraryPath();
  library_.setFileName(path);
  if (!library_.load()) {
    error_ = QStringLiteral("Cannot load the application library %1: %2").arg(path, library_.errorString());
    return false;
  }
  auto entry = reinterpret_cast<AppEntryFunction>(library_.resolve(kAppEntrySymbol));
  if (entry == nullptr) {
    error_ = QStringLiteral("The application library %1 has no entry %2").arg(path, QLatin1String(kAppEntrySymbol));
    return false;
  }
  appScope_ = std::make_unique<QObject>();
  appScope_->setObjectName(QStringLiteral("appScope"));
  AppEntryContext context;
  context.messenger = &appMessenger();
  context.arguments = project_.entryArguments;
  context.rootContainer = view_;
  context.appScope = appScope_.get();
  int result = -1;
  try {
    result = entry(&context);
  } catch (const std::exception& e) {
    error_ = QStringLiteral("The application entry failed: %1").arg(QString::fromUtf8(e.what()));
    return false;
  }
  if (result != 0) {
    error_ = QStringLiteral("The application entry returned %1").arg(result);
    return false;
  }
  launched_ = true;
  scheduleFrame();
  return true;
}

void EngineHost::scheduleFrame() {
  if (frameScheduled_ || shutDown_) return;
  frameScheduled_ = true;
  QMetaObject::invokeMethod(this, &EngineHost::drawFrame, Qt::QueuedConnection);
}

void EngineHost::drawFrame() {
  frameScheduled_ = false;
  if (!view_) return;
  if (view_->isVisible()) {
    // The paint that follows reports the frame.
    view_->update();
    return;
  }
  // Hidden: the application's content is in place, so the window may show. Qt paints it as the
  // window is exposed; drawing it off screen first would paint the same frame twice before the
  // user sees it.
  reportFrame();
}

void EngineHost::reportFrame() {
  if (frameDrawn_ || !launched_) return;
  frameDrawn_ = true;
  emit firstFrame();
}

bool EngineHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Paint && !frameDrawn_ && launched_) {
    // Reported once the paint has finished.
    QMetaObject::invokeMethod(this, &EngineHost::reportFrame, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void EngineHost::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // 1. The application: its widgets, then its other objects.
  if (view_) {
    view_->removeEventFilter(this);
    const auto children = view_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) delete child;
  }
  appScope_.reset();
  // 2. The plug-ins, on the thread they live on.
  runOnPlatformThread([this] { registrars_.clear(); });
  // 3. The platform thread; its context object goes with its loop.
  platformThread_->quit();
  platformThread_->wait();
  platformContext_ = nullptr;
  messengers_.reset();
}

}  // namespace tovrin::engine
