/*
 * Connects to a numeric address without blocking the event loop and reports the outcome through a
 * callback. Results known at once are queued; a connect still in progress is reported when the
 * socket turns writable. Both ways end in the same final step, which calls back at most once.
 * Destroying the attempt before that cancels the report and closes the socket.
 */
#include "platform/tcp_connect.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrin::platform {

namespace {

class LinuxTcpConnectAttempt final : public TcpConnectAttempt {
 public:
  explicit LinuxTcpConnectAttempt(std::function<void(TcpConnectOutcome)> done) : done_(std::move(done)) {}
  ~LinuxTcpConnectAttempt() override {
    // The notifier watches the descriptor, so it goes before the close.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  void begin(const QString& host, int port) {
    if (port < 1 || port > 65535) return finishLater(EINVAL);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only: no name lookup can block the calling thread.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray portText = QByteArray::number(port);
    if (::getaddrinfo(host.toLatin1().constData(), portText.constData(), &hints, &found) != 0 || found == nullptr) {
      return finishLater(EINVAL);
    }
    fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      const int error = errno;
      ::freeaddrinfo(found);
      return finishLater(error);
    }
    const int rc = ::connect(fd_, found->ai_addr, found->ai_addrlen);
    // Saved before freeaddrinfo, which may change errno.
    const int error = rc == 0 ? 0 : errno;
    ::freeaddrinfo(found);
    if (rc == 0) return finishLater(0);
    if (error != EINPROGRESS) return finishLater(error);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
      // A connected socket stays writable, so the notifier would keep firing. Writable also
      // follows a failed connect; SO_ERROR tells the two apart.
      notifier_->setEnabled(false);
      int soError = 0;
      socklen_t length = sizeof(soError);
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
      finish(soError);
    });
  }

 private:
  // Reports from the event loop, so the caller is never re-entered from `start`.
  void finishLater(int error) {
    // The queued call is bound to this object: if the attempt is destroyed first, Qt drops the
    // call.
    guard_ = std::make_unique<QObject>();
    QMetaObject::invokeMethod(guard_.get(), [this, error] { finish(error); }, Qt::QueuedConnection);
  }

  void finish(int error) {
    if (!done_) return;
    TcpConnectOutcome outcome;
    outcome.osError = error;
    if (error == 0) {
      outcome.descriptor = fd_;
      // The descriptor now belongs to the callback's receiver, so the destructor must not close
      // it.
      fd_ = -1;
    }
    // Emptying the member first makes a second call return at the check above.
    auto done = std::move(done_);
    done_ = nullptr;
    done(outcome);
  }

  std::function<void(TcpConnectOutcome)> done_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QObject> guard_;
};

}  // namespace

std::unique_ptr<TcpConnectAttempt> TcpConnectAttempt::start(const QString& numericHost, int port,
                                                          std::function<void(TcpConnectOutcome)> done) {
  auto attempt = std::make_unique<LinuxTcpConnectAttempt>(std::move(done));
  attempt->begin(numericHost, port);
  return attempt;
}

}  // namespace tovrin::platform
