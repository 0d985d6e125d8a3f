#include "oauth_window/sign_in_window_session.h"

#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include "data/services/oauth_redirect.h"

namespace tovrin::sign_in_window {
namespace {

// The client sent no request this program understands.
constexpr int kExitNoRequest = 2;

// Moves the protocol's end of `fd` to a descriptor of its own that no child inherits, and points
// `fd` itself at `replacement`: then nothing the browser's libraries or processes print or read
// touches the pipe.
int takePipe(int fd, int replacement) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return -1;
  if (::dup2(replacement, fd) < 0) return -1;
  return own;
}

int takeStandardInput() {
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return -1;
  const int own = takePipe(STDIN_FILENO, null);
  ::close(null);
  return own;
}

// Reads the request line; none when the input ends first or the line is too long.
std::optional<QByteArray> readLine(int fd) {
  QByteArray line;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(chunk, n);
    if (const qsizetype end = line.indexOf('\n'); end >= 0) return line.left(end);
    if (line.size() > kMaxLineBytes) return std::nullopt;
  }
}

class Answers {
 public:
  explicit Answers(int fd) : fd_(fd) {}
  // False once the client is gone.
  bool write(const Message& message) {
    const QByteArray bytes = encodeMessage(message);
    for (qsizetype done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

int runSignInWindow(QApplication& app, const MakeWindow& makeWindow, const Obstacle& obstacle) {
  // A client that went away ends the program through a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const int in = takeStandardInput();
  const int out = takePipe(STDOUT_FILENO, STDERR_FILENO);
  if (in < 0 || out < 0) return kExitNoRequest;
  Answers answers(out);
  const std::optional<QByteArray> line = readLine(in);
  const std::optional<Request> request = line ? decodeRequest(*line) : std::nullopt;
  if (!request) return kExitNoRequest;
  if (const QString reason = obstacle(); !reason.isEmpty()) {
    answers.write(Unavailable{reason});
    return 0;
  }
  const WindowLog log = [&answers](LogLevel level, const QString& message, nlohmann::ordered_json fields) {
    answers.write(LogLine{level, message, std::move(fields)});
  };
  if (decideOAuthNavigation(request->authorizationUrl, request->redirectUrl, true) != OAuthNavigation::Load) {
    log(LogLevel::Warning, QStringLiteral("Sign-in window refused its start address"),
        {{"url", loggableAddress(request->authorizationUrl).toStdString()}});
    answers.write(Cancelled{});
    return 0;
  }

  // The window's closing answers first; the program ends once it has.
  app.setQuitOnLastWindowClosed(false);
  QPointer<OAuthWindowFrame> window = makeWindow({request->redirectUrl, log, [&answers, &app](std::optional<QUrl> landed) {
                                                    if (landed) {
                                                      answers.write(Redirect{*landed});
                                                    } else {
                                                      answers.write(Cancelled{});
                                                    }
                                                    app.quit();
                                                  }});
  // The client closed its end: it waits for nothing any more.
  QSocketNotifier input(in, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&input, &window, &app, in] {
    char ignored[256];
    const ssize_t n = ::read(in, ignored, sizeof ignored);
    if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) return;
    input.setEnabled(false);
    if (window) window->dismiss();
    app.quit();
  });
  window->resize(request->size);
  window->load(request->authorizationUrl);
  window->show();
  window->raise();
  window->activateWindow();
  app.exec();
  // The page goes before the application does.
  delete window.data();
  return 0;
}

}  // namespace tovrin::sign_in_window
