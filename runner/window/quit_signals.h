#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tovrin::runner {

// Turns SIGTERM, SIGINT and SIGHUP (what logout, shutdown and a terminal send) into `quit`, run
// on the event loop, so the program ends the way closing its window does: the tunnel gets its
// console break, the configuration file and the sockets are removed. The handler only writes a
// byte to a pipe; everything else happens on the loop. One instance at a time; the handlers
// return to the default when it is destroyed.
class QuitOnSignals final : public QObject {
  Q_OBJECT
 public:
  explicit QuitOnSignals(std::function<void()> quit, QObject* parent = nullptr);
  ~QuitOnSignals() override;
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  // False when the pipe or a handler could not be set up (the signals then keep their default).
  bool installed() const { return installed_; }

 private:
  void onSignal();

  std::function<void()> quit_;
  int pipe_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  bool installed_ = false;
};

}  // namespace tovrin::runner
