/*
 * Carries quit signals from the handler to the event loop through a pipe: the handler writes the
 * signal number, the notifier wakes onSignal, and that empties the pipe and calls the callback.
 * The write end is published before the handlers are installed and withdrawn after they are reset.
 */
#include "window/quit_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tovrin::runner {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler only; set before the handlers and cleared after they are gone.
volatile sig_atomic_t gWriteFd = -1;

void onQuitSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (gWriteFd >= 0) [[maybe_unused]] const auto ignored = ::write(gWriteFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit, QObject* parent) : QObject(parent), quit_(std::move(quit)) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gWriteFd = pipe_[1];
  struct sigaction action {};
  action.sa_handler = &onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  installed_ = true;
  // sigaction stands left of the &&, so one failure does not skip the remaining signals.
  for (const int signal : kQuitSignals) installed_ = ::sigaction(signal, &action, nullptr) == 0 && installed_;
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::onSignal);
}

QuitOnSignals::~QuitOnSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kQuitSignals) ::sigaction(signal, &action, nullptr);
  gWriteFd = -1;
  delete notifier_;
  for (const int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void QuitOnSignals::onSignal() {
  unsigned char bytes[16];
  // Reads until the non-blocking pipe is empty; leftover bytes would fire the notifier again.
  // Signals queued together thus cause one quit call.
  while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
  }
  if (quit_) quit_();
}

}  // namespace tovrin::runner
