/*
 * Runs one child process per sign-in and turns the lines it prints into the single result of a
 * future. open() starts the program and sends the request, read() cuts its output into lines,
 * handle() acts on each decoded message, and settle() completes the future and lets the program
 * go. current_ ties these together: output and signals of a program that is no longer current_ are
 * ignored, so a late answer cannot end a newer sign-in. unavailable_ is never reset once set, and
 * later calls of open() then start nothing.
 */
#include "data/services/sign_in_window_process.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <utility>

#include "common/logging/app_logger.h"
#include "common/utils/safe_url_summary.h"
#include "data/services/oauth_redirect.h"
#include "data/services/sign_in_window_protocol.h"

namespace tovrin {
namespace {

namespace protocol = sign_in_window;

Json urlSummary(const QUrl& url) { return safeUrlSummary(url.toString(QUrl::FullyEncoded)); }

// A line of the window program's own log, under its own name in the context.
void relay(const protocol::LogLine& line) {
  Json context = line.fields;
  // Set after the fields are copied, so a "source" field sent by the program is overwritten.
  context["source"] = protocol::kProgramName;
  switch (line.level) {
    case protocol::LogLevel::Info:
      AppLogger::info(line.message, context);
      break;
    case protocol::LogLevel::Warning:
      AppLogger::warning(line.message, context);
      break;
    case protocol::LogLevel::Error:
      AppLogger::error(line.message, {}, context);
      break;
  }
}

// Ends a window program that is no sign-in's any more: one told to close by its input's end gets
// a while to do so, one that misbehaved does not.
void release(QProcess* program, bool stop) {
  // A program that has already ended emits no further finished signal, so the deletion connected
  // to that signal in open() cannot be relied on here.
  if (program->state() == QProcess::NotRunning) {
    program->deleteLater();
    return;
  }
  if (stop) {
    program->kill();
    return;
  }
  // The channel closes only after data already queued has been written, so a request still on its
  // way is delivered first.
  program->closeWriteChannel();
  // With the program as the timer's context, the kill is dropped if the program ends and is
  // deleted within the grace time.
  QTimer::singleShot(SignInWindowProcess::kEndGrace, program, [program] { program->kill(); });
}

}  // namespace

SignInWindowProcess::SignInWindowProcess(QString programPath) : programPath_(std::move(programPath)) {}

SignInWindowProcess::~SignInWindowProcess() {
  settle(std::nullopt);
  // Whatever still runs is stopped now; the window programs' own children end with them.
  for (QProcess* program : programs_.findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
    // Without this, waitForFinished() would run the finished handlers, which use this
    // half-destroyed object and schedule a second deletion.
    program->disconnect();
    if (program->state() != QProcess::NotRunning) {
      program->kill();
      program->waitForFinished();
    }
    delete program;
  }
}

Future<std::optional<QUrl>> SignInWindowProcess::open(const QUrl& authorizationUrl, const QUrl& redirectUrl,
                                                      QSize size) {
  // Only one sign-in is open at a time: the caller still waiting on the previous one gets an empty
  // result before its state is replaced.
  settle(std::nullopt);
  // A refused start address gives an empty result, the same as a closed window, and leaves
  // unavailable_ alone so that the next sign-in can still open.
  if (decideOAuthNavigation(authorizationUrl, redirectUrl, true) != OAuthNavigation::Load) {
    AppLogger::error("Google sign-in window not opened on this address", {}, {{"url", urlSummary(authorizationUrl)}});
    Completer<std::optional<QUrl>> none;
    none.complete(std::nullopt);
    return none.future();
  }
  if (!unavailable_ && !QFileInfo(programPath_).isExecutable()) {
    markUnavailable("Google sign-in window unavailable: its program is missing", QString());
  }
  if (unavailable_) return UnavailableOAuthBrowserWindow().open(authorizationUrl, redirectUrl, size);

  auto* program = new QProcess(&programs_);
  // The browser's own messages go where the client's go.
  program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The deletion is deferred to the event loop, so the program is still valid when ended() reads
  // its last output for the same signal.
  QObject::connect(program, &QProcess::finished, program, &QObject::deleteLater);
  QObject::connect(program, &QProcess::readyReadStandardOutput, program, [this, program] { read(program); });
  QObject::connect(program, &QProcess::finished, program, [this, program] { ended(program); });
  QObject::connect(program, &QProcess::errorOccurred, program, [this, program](QProcess::ProcessError error) {
    // A program that failed to start never emits finished, so ended() will not run and the cleanup
    // is done here. A crash emits finished too and is left to ended().
    if (error != QProcess::FailedToStart || program != current_) return;
    std::exchange(current_, nullptr)->deleteLater();
    markUnavailable("Google sign-in window unavailable: its program did not start", program->errorString());
    settle(std::nullopt, UnavailableOAuthBrowserWindow::unavailable());
  });
  // start() can report a failure before it returns, and the handler above acts only if current_ is
  // already this program. For the same reason the future is taken from pending_ beforehand.
  current_ = program;
  redirectUrl_ = redirectUrl;
  unread_.clear();
  pending_ = Completer<std::optional<QUrl>>();
  Future<std::optional<QUrl>> result = pending_.future();
  program->start(programPath_, QStringList(), QIODevice::ReadWrite | QIODevice::Unbuffered);
  // The input is left open after the request, because closing it is what tells the program to end.
  program->write(protocol::encodeRequest({authorizationUrl, redirectUrl, size}));
  AppLogger::info("Google sign-in window opened", {{"url", urlSummary(authorizationUrl)}});
  return result;
}

void SignInWindowProcess::close() { settle(std::nullopt); }

void SignInWindowProcess::read(QProcess* program) {
  // Output is drained even for a program that is no longer current, so it is thrown away instead
  // of piling up in the process buffer.
  const QByteArray arrived = program->readAllStandardOutput();
  if (program != current_) return;
  unread_ += arrived;
  // A read can end in the middle of a line: with one and a half lines in unread_, the first is
  // handled and the half waits for more. current_ is checked again on each round because handle()
  // may settle the sign-in, and a waiter may then have opened another one.
  for (qsizetype end = unread_.indexOf('\n'); end >= 0 && program == current_; end = unread_.indexOf('\n')) {
    const QByteArray line = unread_.left(end);
    unread_.remove(0, end + 1);
    handle(line);
  }
  // What remains has no newline yet. Exactly 65536 bytes may still wait for one; a single byte
  // more ends the sign-in.
  if (program == current_ && unread_.size() > protocol::kMaxLineBytes) {
    broken("Google sign-in window unavailable: its program answered something else",
           {{"bytes", unread_.size()}});
  }
}

// A log line leaves the sign-in open; every other outcome, an undecodable line included, ends it.
// The decoded message is a local copy, so the address in it outlives the buffer that settle()
// clears.
void SignInWindowProcess::handle(const QByteArray& line) {
  const auto message = protocol::decodeMessage(line);
  if (!message) {
    broken("Google sign-in window unavailable: its program answered something else", {{"bytes", line.size()}});
    return;
  }
  if (const auto* log = std::get_if<protocol::LogLine>(&*message)) {
    relay(*log);
  } else if (const auto* redirect = std::get_if<protocol::Redirect>(&*message)) {
    // The window hands over the redirect only; anything else is not trusted to carry tokens.
    if (!isOAuthRedirect(redirect->url, redirectUrl_)) {
      broken("Google sign-in window unavailable: its program answered another address",
             {{"url", urlSummary(redirect->url)}});
      return;
    }
    AppLogger::info("Google sign-in window reached the redirect");
    settle(redirect->url);
  } else if (std::holds_alternative<protocol::Cancelled>(*message)) {
    settle(std::nullopt);
  } else if (const auto* unavailable = std::get_if<protocol::Unavailable>(&*message)) {
    // The flag is set before settling, so a sign-in opened by the waiter from inside settle()
    // already finds it.
    markUnavailable("Google sign-in window unavailable: the browser cannot run here", unavailable->reason);
    settle(std::nullopt, UnavailableOAuthBrowserWindow::unavailable());
  }
}

void SignInWindowProcess::ended(QProcess* program) {
  if (program != current_) return;
  // What it wrote before it ended still counts.
  read(program);
  // If that last output held an answer, current_ has changed and the exit is the normal end.
  // Otherwise even exit code 0 counts as broken.
  if (program != current_) return;
  broken("Google sign-in window unavailable: its program ended without an answer",
         {{"exit_code", program->exitCode()}, {"crashed", program->exitStatus() == QProcess::CrashExit}});
}

void SignInWindowProcess::markUnavailable(const char* message, const QString& reason) {
  // Only the flag and the log are handled here; a caller with a sign-in under way must settle it
  // itself.
  if (unavailable_) return;
  unavailable_ = true;
  Json context{{"path", programPath_.toStdString()}};
  if (!reason.isEmpty()) context["reason"] = reason.toStdString();
  AppLogger::warning(message, context);
}

// Leaves unavailable_ as it is, so the next open() tries the program again.
void SignInWindowProcess::broken(const char* message, Json context) {
  context["path"] = programPath_.toStdString();
  AppLogger::warning(message, context);
  settle(std::nullopt, UnavailableOAuthBrowserWindow::unavailable(), true);
}

void SignInWindowProcess::settle(std::optional<QUrl> landed, std::exception_ptr error, bool stop) {
  // current_ is emptied before the program is released, so signals raised while it stops find it
  // no longer current.
  if (QProcess* program = std::exchange(current_, nullptr)) release(program, stop);
  unread_.clear();
  // Last: whoever waits may open the next window from inside this call.
  Completer<std::optional<QUrl>> pending = pending_;
  // Completion goes through the local copy, since a waiter calling open() from here assigns a new
  // pending_. This also runs with no sign-in open, so completing a finished completer again has to
  // be harmless.
  if (error) {
    pending.completeError(error);
  } else {
    pending.complete(std::move(landed));
  }
}

}  // namespace tovrin
