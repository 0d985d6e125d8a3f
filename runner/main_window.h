#pragma once

#include "engine/engine_host.h"

#include <QMainWindow>

// The program's one window: hosts the engine's view and stays hidden until the first frame.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(engine::EngineProject project);
  ~MainWindow() override;

  // Loads the application; false when it cannot start (the reason is logged).
  bool start();
  engine::EngineHost& host() { return host_; }

 private:
  engine::EngineHost host_;
};
