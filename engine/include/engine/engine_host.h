#pragma once

#include "engine/binary_messenger.h"
#include "engine/plugin_registrar.h"

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QThread;

namespace tovrin::engine {

// Where the application library lives and what its entry gets.
struct EngineProject {
  QString dataFolder;
  QString appLibraryName = QStringLiteral("app.so");
  QStringList entryArguments;

  // The "data" folder beside the running program.
  static EngineProject besideProgram(QStringList entryArguments);
  QString appLibraryPath() const;
};

// Hosts the application: owns the platform thread and the messenger, hands plug-ins their
// registrars, loads the application library and calls its entry with the root container, and
// reports the first frame. Lives on the GUI thread.
//
// Shutdown order: the application (its widgets and scope), then the plug-ins (on the platform
// thread), then the platform thread. The library itself stays loaded: Qt keeps pointers into it
// (meta-objects, registered types) until the process ends.
class EngineHost : public QObject {
  Q_OBJECT
 public:
  explicit EngineHost(EngineProject project, QObject* parent = nullptr);
  ~EngineHost() override;

  const EngineProject& project() const { return project_; }
  BinaryMessenger& appMessenger() { return messengers_->app(); }
  BinaryMessenger& platformMessenger() { return messengers_->platform(); }
  QThread* platformThread() const { return platformThread_.get(); }

  // The registrar for a plug-in name, made on first request; owned by the host.
  PluginRegistrar& registrarForPlugin(const QString& pluginName);
  // Runs `task` on the platform thread and waits for it (plug-in registration runs here).
  void runOnPlatformThread(const std::function<void()>& task);

  // The widget the application draws into; the caller embeds it in its window.
  QWidget* view() const { return view_; }

  // Loads the application library and calls its entry. False with errorString() on failure.
  bool launch();
  QString errorString() const { return error_; }

  // Draws a frame now even if one was drawn before (a hidden view is drawn when its window shows);
  // firstFrame follows if none was reported.
  void scheduleFrame();
  bool hasDrawnFrame() const { return frameDrawn_; }

  // Releases everything in order; the destructor calls it. Safe to call twice.
  void shutdown();

 signals:
  // Once, when the application's first content can be seen: after its first paint in a visible
  // view; in a hidden one as soon as the entry has returned and the loop turned, so that the
  // window showing it paints it once, as it is exposed, and not first off screen as well.
  void firstFrame();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void drawFrame();
  void reportFrame();

  EngineProject project_;
  std::unique_ptr<QThread> platformThread_;
  QObject* platformContext_ = nullptr;  // lives on the platform thread
  QObject guiContext_;
  std::unique_ptr<MessengerPair> messengers_;
  std::map<QString, std::unique_ptr<PluginRegistrar>> registrars_;
  QPointer<QWidget> view_;
  std::unique_ptr<QObject> appScope_;
  QLibrary library_;
  QString error_;
  bool launched_ = false;
  bool frameDrawn_ = false;
  bool frameScheduled_ = false;
  bool shutDown_ = false;
};

}  // namespace tovrin::engine
