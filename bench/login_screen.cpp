// Sign-in responsiveness: from a tap on a sign-in button to the painted busy look, and one
// key typed into the e-mail code field until the field is painted again.
#include "common/async/future.h"
#include "common/l10n/localization_scope.h"
#include "common/storage/preferences_store.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/token_storage.h"
#include "data/services/google_sign_in_service.h"
#include "feature/login/login_screen.h"
#include "feature/login/widgets/email_auth_sheet.h"
#include "feature/login/widgets/login_legal_documents.h"
#include "widgets/navigator.h"

#include "support/login_idle_auth.h"
#include "support/storage_fake_secure_storage.h"
#include "support/widget_bench_kit.h"
#include "support/shell_fake_url_launcher.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace tovrin {
namespace {
using namespace std::chrono_literals;

using bench::kit;
using bench::waitReal;

struct LoginBench {
  QTemporaryDir dir;
  PreferencesStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
  testsupport::FakeSecureStorage secure;
  TokenStorage tokens{prefs, secure};
  SubscriptionAccessState access{prefs};
  testsupport::IdleAuthRepository auth;
  testsupport::QuietLoginSources sources;
  testsupport::PendingGoogleSignIn google;
  testing::FakeUrlLauncher launcher;
  LocalizationScope scope{{AppLocale::fromTag(QStringLiteral("en-US"))}};

  LoginBench() {
    prefs.setString(QString::fromLatin1(LoginController::kLegalConsentKey),
                    LoginLegalDocuments::resolve(false, {}).signature());
  }

  LoginDependencies deps() {
    return LoginDependencies{auth,   tokens, sources, access, prefs, google, launcher, systemClock(), qtTimers(),
                             [](const QString&, const QString&) { return QString(); }, QStringLiteral("1.0.0"),
                             QString()};
  }
};

// Event to paint: press and release on the Google button, then the frame that shows its spinner.
void BM_SignInTapToBusyPaint(benchmark::State& state) {
  LoginBench env;
  // Built and torn down outside the timed part; each round needs a fresh, idle screen.
  std::unique_ptr<Navigator> nav;
  for (auto _ : state) {
    state.PauseTiming();
    nav.reset();
    nav = std::make_unique<Navigator>(kit().ui);
    nav->resize(390, 780);
    auto* screen = new LoginScreen(kit().ui, *nav, env.scope, env.deps(), LoginScreenRoutes{}, LoginInputs{});
    nav->setRoot(screen);
    nav->show();
    waitReal(5ms);
    auto* button = nav->findChild<LoginActionButton*>(QStringLiteral("login_google_button"));
    QImage frame(nav->size(), QImage::Format_ARGB32_Premultiplied);
    const QPointF at = QRectF(button->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    state.ResumeTiming();
    QApplication::sendEvent(button, &press);
    QApplication::sendEvent(button, &release);
    nav->render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
    if (!button->isBusy()) state.SkipWithError("the tap did not show the busy look");
  }
  nav.reset();
}
BENCHMARK(BM_SignInTapToBusyPaint)->Unit(benchmark::kMillisecond);

// One digit typed into the code field and the field painted; the field is cleared between
// rounds of three digits so the fourth (which sends the code) never comes.
void BM_CodeFieldKey(benchmark::State& state) {
  EmailCodeField field;
  field.show();
  waitReal(5ms);
  QImage frame(field.size(), QImage::Format_ARGB32_Premultiplied);
  int typed = 0;
  for (auto _ : state) {
    if (typed == 3) {
      state.PauseTiming();
      field.clear();
      typed = 0;
      state.ResumeTiming();
    }
    const QString digit = QString::number(typed + 1);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_1 + typed, Qt::NoModifier, digit);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_1 + typed, Qt::NoModifier, digit);
    QApplication::sendEvent(&field, &press);
    QApplication::sendEvent(&field, &release);
    field.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
    ++typed;
  }
  if (field.text().size() != typed) state.SkipWithError("the field lost a key");
}
BENCHMARK(BM_CodeFieldKey)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovrin
