/*
 * Checks a sign-in window whose code sits in a shared library loaded at run time. Each test copies
 * a fake module into its own temporary folder, calls open() and close() on the window, and reads
 * the outcome from the future that open() returned. The module's widget is reached through Qt
 * alone: it is found among the top-level widgets by object name and steered through properties.
 * Whether the library was loaded is read from the process's memory map, so the tests need Linux.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "data/services/google_sign_in_service.h"
#include "data/services/loadable_oauth_browser_window.h"
#include "support/shell_recording_log_sink.h"

namespace {

using tovrin::LoadableOAuthBrowserWindow;
using SignInFuture = tovrin::Future<std::optional<QUrl>>;

const QUrl kAuthorization(QStringLiteral("https://accounts.test/o/oauth2/v2/auth?client_id=c&nonce=n"));
const QUrl kRedirect(QStringLiteral("https://auth.test/__/auth/handler"));
constexpr QSize kSize(960, 820);

// Searches each line of the memory map for the path as a substring. A loaded library is named
// there, while a file that merely lies on disk is not.
bool mapped(const QString& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(path.toStdString()) != std::string::npos) return true;
  }
  return false;
}

// Turns the event loop in slices of up to 10 ms, so work queued for this thread can run, and gives
// up after 5 seconds. A timeout is not reported here: callers check isReady() themselves.
void waitReady(const SignInFuture& future) {
  QElapsedTimer waited;
  waited.start();
  while (!future.isReady() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Gives the code of a social sign-in failure, or none when the future holds a value. An exception
// of another type passes through and fails the test.
std::optional<QString> failureCode(const SignInFuture& future) {
  try {
    future.get();
  } catch (const tovrin::SocialSignInFailure& failure) {
    return failure.code();
  }
  return std::nullopt;
}

// The visibility check matters: a window that was closed but not yet deleted is still in the list
// and must not count as open.
QWidget* openWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == u"googleSignInWindow" && w->isVisible()) return w;
  }
  return nullptr;
}

// Each test loads its own copy of the module, so whether it is mapped says what that test did.
class LoadableOAuthWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_OAUTH_WINDOW_MODULE), modulePath));
  }

  // Stays above modulePath, whose initializer calls dir.filePath(): members are built in the order
  // they are declared.
  QTemporaryDir dir;
  const QString modulePath = dir.filePath(QStringLiteral("oauth_window.so"));
};

TEST_F(LoadableOAuthWindowTest, ModuleThatCannotBeLoadedMakesEverySignInUnavailable) {
  const QString empty = dir.filePath(QStringLiteral("empty.so"));
  const QString text = dir.filePath(QStringLiteral("text.so"));
  // Opening for writing creates the file with zero length; the temporary QFile closes it at the
  // end of the statement.
  QFile(empty).open(QIODevice::WriteOnly);
  QFile textFile(text);
  ASSERT_TRUE(textFile.open(QIODevice::WriteOnly));
  textFile.write("not a library\n");
  // Closing flushes the buffered text. Otherwise the loader could meet a second empty file instead
  // of one with wrong content.
  textFile.close();

  for (const QString& path : {dir.filePath(QStringLiteral("absent.so")), empty, text}) {
    SCOPED_TRACE(path.toStdString());
    tovrin::RecordingLogScope logs;
    LoadableOAuthBrowserWindow window(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const SignInFuture result = window.open(kAuthorization, kRedirect, kSize);
      ASSERT_TRUE(result.hasError());
      EXPECT_EQ(failureCode(result), QStringLiteral("google-sign-in-unavailable"));
    }
    // No window was ever opened here, so close() has nothing to act on and must add no log record.
    window.close();
    // One attempt to load, said once, with the path and the loader's reason.
    const auto messages = logs.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["message"], "Google sign-in window unavailable: its module did not load");
    EXPECT_EQ(messages[0]["context"]["path"], path.toStdString());
    EXPECT_FALSE(messages[0]["context"]["error"].get<std::string>().empty());
    EXPECT_EQ(openWindow(), nullptr);
  }
}

TEST_F(LoadableOAuthWindowTest, ModuleIsLoadedOnTheFirstSignInAndHandsOverTheRedirect) {
  LoadableOAuthBrowserWindow window(modulePath);
  EXPECT_FALSE(mapped(modulePath));
  // An address the window would refuse never loads the module.
  const SignInFuture refused = window.open(QUrl(QStringLiteral("http://accounts.test/auth")), kRedirect, kSize);
  // A refused address comes back as a finished future with no value, not as an error.
  ASSERT_TRUE(refused.isReady());
  EXPECT_FALSE(refused.get().has_value());
  EXPECT_FALSE(mapped(modulePath));

  tovrin::RecordingLogScope logs;
  const SignInFuture result = window.open(kAuthorization, kRedirect, kSize);
  EXPECT_TRUE(mapped(modulePath));
  QWidget* shown = openWindow();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->size(), kSize);
  EXPECT_EQ(shown->property("authorizationUrl").toUrl(), kAuthorization);

  // The application's rule decides: an https page loads, anything else is refused and logged
  // without its query.
  shown->setProperty("navigate", QUrl(QStringLiteral("https://accounts.test/consent")));
  EXPECT_EQ(shown->property("loaded").toUrl(), QUrl(QStringLiteral("https://accounts.test/consent")));
  shown->setProperty("navigate", QUrl(QStringLiteral("http://evil.test/steal?token=secret-1")));
  // A refused navigation does not end the sign-in; the same window goes on to the redirect below.
  EXPECT_FALSE(result.isReady());
  // The fragment carries the tokens, so the landing address differs from kRedirect and must still
  // be recognised, then handed over whole.
  const QUrl landed(kRedirect.toString() + QStringLiteral("#access_token=tok-acc-1&id_token=tok-id-1"));
  shown->setProperty("navigate", landed);
  waitReady(result);
  ASSERT_TRUE(result.isReady());
  ASSERT_FALSE(result.hasError());
  EXPECT_EQ(result.get(), landed);
  EXPECT_EQ(openWindow(), nullptr);

  const std::string logged = [&] {
    std::string all;
    for (const auto& m : logs.messages()) all += m.dump() + "\n";
    return all;
  }();
  EXPECT_NE(logged.find("Sign-in window refused a navigation"), std::string::npos) << logged;
  EXPECT_NE(logged.find("evil.test"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret-1"), std::string::npos) << logged;
  // The prefix covers both tokens of the landing address, tok-acc-1 and tok-id-1.
  EXPECT_EQ(logged.find("tok-"), std::string::npos) << logged;
}

TEST_F(LoadableOAuthWindowTest, ClosingReopeningOrDroppingTheWindowGivesNone) {
  auto window = std::make_unique<LoadableOAuthBrowserWindow>(modulePath);

  const SignInFuture closedByUser = window->open(kAuthorization, kRedirect, kSize);
  ASSERT_NE(openWindow(), nullptr);
  openWindow()->close();
  waitReady(closedByUser);
  ASSERT_TRUE(closedByUser.isReady());
  EXPECT_FALSE(closedByUser.get().has_value());

  const SignInFuture replaced = window->open(kAuthorization, kRedirect, kSize);
  QWidget* first = openWindow();
  const SignInFuture current = window->open(kAuthorization, kRedirect, kSize);
  // No event loop turns between the second open() and this check: the earlier future must be
  // settled before open() returns. The same holds below for close() and for destroying the window.
  ASSERT_TRUE(replaced.isReady());
  EXPECT_FALSE(replaced.get().has_value());
  QWidget* second = openWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FALSE(current.isReady());

  window->close();
  ASSERT_TRUE(current.isReady());
  EXPECT_FALSE(current.get().has_value());
  EXPECT_EQ(openWindow(), nullptr);

  const SignInFuture dropped = window->open(kAuthorization, kRedirect, kSize);
  window.reset();
  ASSERT_TRUE(dropped.isReady());
  EXPECT_FALSE(dropped.get().has_value());
  EXPECT_EQ(openWindow(), nullptr);
  // Runs what is still queued, so a late callback into the destroyed window would show up inside
  // this test.
  QCoreApplication::processEvents();
}

}  // namespace
