// The client's side of the sign-in window program, against the browser-free stand-in program
// (which runs the real program's protocol and window rules) and against small shell scripts that
// misbehave.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/crypto/random.h"
#include "data/services/google_sign_in_service.h"
#include "data/services/google_sign_in_service_impl.h"
#include "data/services/sign_in_window_process.h"
#include "support/manual_clock.h"
#include "support/shell_recording_log_sink.h"

namespace {

using tovrin::SignInWindowProcess;
using SignInFuture = tovrin::Future<std::optional<QUrl>>;

const QUrl kAuthorization(QStringLiteral("https://accounts.test/o/oauth2/v2/auth?client_id=c&nonce=n"));
const QUrl kRedirect(QStringLiteral("https://auth.test/__/auth/handler"));
// Both tokens begin with "tok-", so one search of the logs covers the two of them.
const QUrl kLanded(QStringLiteral("https://auth.test/__/auth/handler#access_token=tok-acc-1&id_token=tok-id-1"));
constexpr QSize kSize(960, 820);
// Real time, because child processes do not run on a manual clock. It is an upper bound: a wait
// returns as soon as its condition holds.
constexpr qint64 kWaitLimitMs = 10000;

// The stand-in's start address that makes its window go through `steps`.
QUrl scripted(const QStringList& steps) {
  QUrl url(QStringLiteral("https://accounts.test/auth"));
  QUrlQuery query;
  for (const QString& step : steps) query.addQueryItem(QStringLiteral("step"), QString::fromLatin1(QUrl::toPercentEncoding(step)));
  url.setQuery(query);
  return url;
}

// Child processes of this test that are still running.
int runningChildren() {
  int count = 0;
  const QString self = QString::number(::getpid());
  // /proc also holds directories that are not processes, and a process may end between the listing
  // and the read. Both show up as a stat file that gives no line, and are skipped.
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    std::ifstream stat(("/proc/" + entry + "/stat").toStdString());
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after its closing parenthesis.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    // For "42 (sh) S 17 ..." the scan starts after the parenthesis and reads state S and parent
    // 17. The blank before %c skips the space, which would otherwise be taken for the state.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    // A zombie has already ended and just waits to be reaped, so it does not count as running.
    if (QString::number(parent) == self && state != 'Z') ++count;
  }
  return count;
}

// Turns the event loop while it waits, so process output and timers on this thread are handled
// meanwhile. The condition is asked once more at the end, so one met in the last turn still
// counts.
template <class Done>
bool waitFor(Done done) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < kWaitLimitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Ready covers a failure as well as a value, so callers still have to look at which of the two
// they got.
bool waitReady(const SignInFuture& future) {
  return waitFor([&future] { return future.isReady(); });
}

// Counts the children of the whole test process and not those of one window, so a program left
// behind by an earlier step makes this fail too.
bool helpersEnded() {
  return waitFor([] { return runningChildren() == 0; });
}

// Expects a future that is ready. The result is none when the future holds a value, even an empty
// one; a failure of another type is not caught here and fails the test.
std::optional<QString> failureCode(const SignInFuture& future) {
  try {
    future.get();
  } catch (const tovrin::SocialSignInFailure& failure) {
    return failure.code();
  }
  return std::nullopt;
}

// One JSON text per line, context included, so a search for a secret covers the logged fields as
// well as the messages.
std::string allLogs(const tovrin::RecordingLogScope& logs) {
  std::string all;
  for (const auto& m : logs.messages()) all += m.dump() + "\n";
  return all;
}

// Matches the whole message text. Changing values such as the path or the size are in the context,
// which is why a fixed text is enough to find a line.
std::vector<nlohmann::ordered_json> withMessage(const tovrin::RecordingLogScope& logs, const std::string& text) {
  std::vector<nlohmann::ordered_json> found;
  for (const auto& m : logs.messages()) {
    if (m["message"] == text) found.push_back(m);
  }
  return found;
}

// Gives each test its own directory for scripts, and ends each one by waiting until no child
// process runs, so the counts in the next test start from zero.
class SignInWindowProcessTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  void TearDown() override { EXPECT_TRUE(helpersEnded()); }

  // A window program made of a shell script.
  QString script(const char* name, const QByteArray& body, bool executable = true) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    // Closed before it is run: this writes out the buffered text, and Linux refuses to execute a
    // file that is still open for writing.
    file.close();
    // Without this bit the file exists but cannot be run, which is what the "not executable" row
    // needs.
    if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    return path;
  }

  QTemporaryDir dir;
};

// A file that is absent and one without the execute permission are both reported as missing. A
// file that may be executed but holds no program is reported as one that did not start.
TEST_F(SignInWindowProcessTest, ProgramThatIsMissingOrCannotStartMakesEverySignInUnavailableSaidOnce) {
  struct Case {
    const char* name;
    QString path;
    const char* message;
  };
  const Case cases[] = {
      {"absent", dir.filePath(QStringLiteral("absent")), "Google sign-in window unavailable: its program is missing"},
      {"not executable", script("plain", "#!/bin/sh\nexit 0\n", false),
       "Google sign-in window unavailable: its program is missing"},
      {"not a program", script("text", "not a program at all\n"),
       "Google sign-in window unavailable: its program did not start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tovrin::RecordingLogScope logs;
    SignInWindowProcess window(c.path);
    // Both attempts go through the same window object: each must fail with the same code, yet the
    // log line may appear once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const SignInFuture result = window.open(kAuthorization, kRedirect, kSize);
      ASSERT_TRUE(waitReady(result));
      EXPECT_EQ(failureCode(result), QStringLiteral("google-sign-in-unavailable"));
    }
    const auto said = withMessage(logs, c.message);
    ASSERT_EQ(said.size(), 1u) << allLogs(logs);
    EXPECT_EQ(said[0]["context"]["path"], c.path.toStdString());
    EXPECT_EQ(runningChildren(), 0);
  }
}

TEST_F(SignInWindowProcessTest, ProgramThatSaysTheBrowserCannotRunHereIsNotStartedAgain) {
  qputenv("SIGN_IN_STANDIN_UNAVAILABLE", "1");
  tovrin::RecordingLogScope logs;
  SignInWindowProcess window(QStringLiteral(SIGN_IN_WINDOW_STANDIN));
  const SignInFuture first = window.open(kAuthorization, kRedirect, kSize);
  // The child takes its environment when it is started, so open() has to start the program before
  // it returns. Removing the variable here keeps it out of the tests that follow.
  qunsetenv("SIGN_IN_STANDIN_UNAVAILABLE");
  ASSERT_TRUE(waitReady(first));
  EXPECT_EQ(failureCode(first), QStringLiteral("google-sign-in-unavailable"));
  // Known now: the next sign-in fails at once, without a program.
  const SignInFuture second = window.open(kAuthorization, kRedirect, kSize);
  // Asked without turning the event loop, so the failure has to be there when open() returns.
  ASSERT_TRUE(second.isReady());
  EXPECT_EQ(failureCode(second), QStringLiteral("google-sign-in-unavailable"));
  const auto said = withMessage(logs, "Google sign-in window unavailable: the browser cannot run here");
  ASSERT_EQ(said.size(), 1u) << allLogs(logs);
  EXPECT_EQ(said[0]["context"]["reason"], "no browser here");
  EXPECT_EQ(said[0]["context"]["path"], SIGN_IN_WINDOW_STANDIN);
}

TEST_F(SignInWindowProcessTest, ProgramThatDiesOrAnswersSomethingElseEndsItsSignInUnavailable) {
  // Longer than the client is willing to read as one line. The script stays alive without ending
  // the line, so the length has to settle it.
  const std::string endless(70000, 'a');
  struct Case {
    const char* name;
    QString path;
    QUrl start;
    const char* message;
  };
  // The scripts sleep for 30 s, past the 10 s wait limit, so a row passes when the client ends the
  // program and not when the script runs out. With exec the sleep takes over the shell's own
  // process, so stopping that process leaves no second one behind.
  const Case cases[] = {
      {"dies with its window open", QStringLiteral(SIGN_IN_WINDOW_STANDIN), scripted({QStringLiteral("crash")}),
       "Google sign-in window unavailable: its program ended without an answer"},
      {"ends before reading", script("ends", "#!/bin/sh\nexit 3\n"), kAuthorization,
       "Google sign-in window unavailable: its program ended without an answer"},
      {"answers garbage", script("garbage", "#!/bin/sh\nread request\necho '<html>'\nexec sleep 30\n"), kAuthorization,
       "Google sign-in window unavailable: its program answered something else"},
      {"answers a line without end",
       script("endless", QByteArray("#!/bin/sh\nread request\nprintf '") + endless.c_str() + "'\nexec sleep 30\n"),
       kAuthorization, "Google sign-in window unavailable: its program answered something else"},
      {"answers another address",
       script("elsewhere",
              "#!/bin/sh\nread request\n"
              "echo '{\"type\":\"redirect\",\"url\":\"https://evil.test/__/auth/handler#access_token=stolen\"}'\n"
              "exec sleep 30\n"),
       kAuthorization, "Google sign-in window unavailable: its program answered another address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tovrin::RecordingLogScope logs;
    SignInWindowProcess window(c.path);
    const SignInFuture result = window.open(c.start, kRedirect, kSize);
    ASSERT_TRUE(waitReady(result));
    EXPECT_EQ(failureCode(result), QStringLiteral("google-sign-in-unavailable"));
    const auto said = withMessage(logs, c.message);
    ASSERT_EQ(said.size(), 1u) << allLogs(logs);
    EXPECT_EQ(said[0]["context"]["path"], c.path.toStdString());
    // The last row puts this word in the fragment of its answer; an address that is turned down
    // must not reach the log with its token.
    EXPECT_EQ(allLogs(logs).find("stolen"), std::string::npos);
    // A misbehaving program is stopped, not waited for.
    EXPECT_TRUE(helpersEnded());
    // Only this sign-in is lost: the next one starts the program again.
    const SignInFuture next = window.open(c.start, kRedirect, kSize);
    // Still open on return, unlike after a browser that cannot run, where the next sign-in fails
    // at once.
    EXPECT_FALSE(next.isReady());
    window.close();
    EXPECT_TRUE(helpersEnded());
  }
}

// The script goes through four steps: the consent page loads, the http address is refused and the
// page stays, a stray line is written to standard output, and the redirect is captured, which ends
// the window.
TEST_F(SignInWindowProcessTest, RedirectIsHandedOverAndOnlyAddressesWithoutSecretsAreLogged) {
  tovrin::RecordingLogScope logs;
  SignInWindowProcess window(QStringLiteral(SIGN_IN_WINDOW_STANDIN));
  // An address the window would refuse never starts the program.
  const SignInFuture refused = window.open(QUrl(QStringLiteral("http://accounts.test/auth")), kRedirect, kSize);
  ASSERT_TRUE(refused.isReady());
  EXPECT_FALSE(refused.get().has_value());
  EXPECT_EQ(runningChildren(), 0);

  // The rule in the window program decides: an https page loads, anything else is refused and
  // logged by scheme and host, the redirect is handed over; what a library prints to standard
  // output never reaches the client as an answer.
  const SignInFuture result = window.open(scripted({QStringLiteral("https://accounts.test/consent"),
                                                    QStringLiteral("http://evil.test/steal?token=secret-1"),
                                                    QStringLiteral("print"), kLanded.toString()}),
                                          kRedirect, kSize);
  ASSERT_TRUE(waitReady(result));
  ASSERT_FALSE(result.hasError()) << allLogs(logs);
  EXPECT_EQ(result.get(), kLanded);
  EXPECT_TRUE(helpersEnded());

  const auto opened = withMessage(logs, "Stand-in window opened");
  ASSERT_EQ(opened.size(), 1u) << allLogs(logs);
  EXPECT_EQ(opened[0]["context"]["width"], 960);
  EXPECT_EQ(opened[0]["context"]["height"], 820);
  // Scheme and host are kept; the path and the step items of the start address are gone.
  EXPECT_EQ(opened[0]["context"]["url"], "https://accounts.test");
  const auto refusedLines = withMessage(logs, "Sign-in window refused a navigation");
  ASSERT_EQ(refusedLines.size(), 1u) << allLogs(logs);
  EXPECT_EQ(refusedLines[0]["context"]["url"], "http://evil.test");
  const std::string logged = allLogs(logs);
  // The three searches cover the query and the path of the refused address, then the tokens of the
  // redirect.
  EXPECT_EQ(logged.find("secret-1"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("steal"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("tok-"), std::string::npos) << logged;
}

TEST_F(SignInWindowProcessTest, ClosingReopeningOrDroppingTheWindowGivesNoneAndEndsItsProgram) {
  // Held by pointer so that the test can destroy the window while a sign-in is still open.
  auto window = std::make_unique<SignInWindowProcess>(QStringLiteral(SIGN_IN_WINDOW_STANDIN));
  {
    tovrin::RecordingLogScope logs;
    const SignInFuture closedByUser = window->open(scripted({QStringLiteral("close")}), kRedirect, kSize);
    ASSERT_TRUE(waitReady(closedByUser));
    ASSERT_FALSE(closedByUser.hasError()) << allLogs(logs);
    EXPECT_FALSE(closedByUser.get().has_value());
    EXPECT_EQ(withMessage(logs, "Google sign-in window closed by the user").size(), 1u) << allLogs(logs);
    EXPECT_TRUE(helpersEnded());
  }

  // The second open() has to end the first sign-in with none before it returns, as no event is
  // handled between the two calls and the check.
  const SignInFuture replaced = window->open(kAuthorization, kRedirect, kSize);
  const SignInFuture current = window->open(kAuthorization, kRedirect, kSize);
  ASSERT_TRUE(replaced.isReady());
  EXPECT_FALSE(replaced.get().has_value());
  // The replaced program may need some time to end, so the count is waited for: one program, the
  // current one, has to remain.
  EXPECT_TRUE(waitFor([] { return runningChildren() == 1; }));
  EXPECT_FALSE(current.isReady());

  // The sign-in gets its answer within close() itself, while the program may end a little later,
  // so the first is checked at once and the second is waited for.
  window->close();
  ASSERT_TRUE(current.isReady());
  EXPECT_FALSE(current.get().has_value());
  EXPECT_TRUE(helpersEnded());

  const SignInFuture dropped = window->open(kAuthorization, kRedirect, kSize);
  EXPECT_TRUE(waitFor([] { return runningChildren() == 1; }));
  window.reset();
  ASSERT_TRUE(dropped.isReady());
  EXPECT_FALSE(dropped.get().has_value());
  // Stricter than after close(): no wait here, because once the window object is gone nothing is
  // left to see its program end.
  EXPECT_EQ(runningChildren(), 0);
}

// Two kinds of time meet here: the time-out runs on the manual clock, while the window program is
// a real process that ends in real time.
TEST_F(SignInWindowProcessTest, SignInTimeOutClosesTheWindowProgram) {
  SignInWindowProcess window(QStringLiteral(SIGN_IN_WINDOW_STANDIN));
  tovrin::testing::ManualClock clock;
  tovrin::crypto::SecureRandom random;
  tovrin::GoogleSignInServiceImpl service(
      {QStringLiteral("client-1"), kRedirect, QStringLiteral("key-1"), kAuthorization,
       QUrl(QStringLiteral("https://exchange.test/v1/accounts:signInWithIdp"))},
      window, clock, random);
  std::optional<QString> code;
  bool done = false;
  // All it needs comes in as parameters, which the coroutine keeps in its own frame; captures
  // would live in the lambda object instead.
  auto run = [](tovrin::GoogleSignInService& s, std::optional<QString>* code, bool* done) -> QCoro::Task<void> {
    try {
      co_await s.signInWithGoogle();
    } catch (const tovrin::SocialSignInFailure& failure) {
      *code = failure.code();
    }
    *done = true;
  };
  auto task = run(service, &code, &done);
  // The clock moves once the program runs, so the time-out meets a sign-in that is already waiting
  // for its window.
  ASSERT_TRUE(waitFor([] { return runningChildren() == 1; }));
  clock.advance(tovrin::GoogleSignInServiceImpl::kSignInTimeout);
  ASSERT_TRUE(waitFor([&done] { return done; }));
  // A time-out must be told apart from a window the user closed, which gives none and no failure.
  EXPECT_EQ(code, QStringLiteral("google-sign-in-timeout"));
  EXPECT_TRUE(helpersEnded());
}

}  // namespace
