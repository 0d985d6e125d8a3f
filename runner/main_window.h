#pragma once

#include "core/pending_link_inbox.h"
#include "window/runner_channel.h"
#include "engine/engine_host.h"
#include "platform/deep_link_pipe.h"

#include <QMainWindow>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tovrin::runner {

// The program's one window. Hosts the engine's view, registers the plug-ins, answers the runner
// channel from the pending link, and serves the deep-link socket for later starts. Hidden until
// the engine has its first frame. Closing it stops the socket server and ends the engine.
class EngineWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `runtimeFolder`: where later starts reach this one; none when this run serves no socket.
  EngineWindow(engine::EngineProject project, std::optional<std::filesystem::path> runtimeFolder);
  ~EngineWindow() override;

  // The start-up link, kept until the application asks for it; the application is not told.
  void setPendingDeepLink(std::optional<std::string> link);

  // Places the window (logical pixels, scaled for the screen), registers the plug-ins, opens the
  // runner channel, starts the socket server and launches the application. False when the
  // application cannot start (the reason is logged); the window then never shows.
  bool create(const QString& title, QPoint origin, QSize size);

  // A later start asked for the window: restore it if minimised, keep it maximised if it was,
  // raise it and give it focus.
  void bringToFront();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void registerPlugins();
  void startPipeServer();
  // Ends the server thread in whatever state it is; safe when it never started or already stopped.
  void stopDeepLinkPipeServer();
  // Server first (nothing may reach the engine after it is gone), then the engine. Idempotent.
  void shutDown();

  engine::EngineHost host_;
  std::optional<std::filesystem::path> runtimeFolder_;
  runner::PendingLinkInbox inbox_;
  std::unique_ptr<runner::RunnerChannel> channel_;
  std::unique_ptr<platform::DeepLinkPipeServer> pipeServer_;
  bool shutDown_ = false;
};

}  // namespace tovrin::runner
