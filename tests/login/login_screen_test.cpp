/*
 * Plays the login screen through its widgets and checks each way in: guest, Google, QR pairing and
 * leaving at start-up. A test prepares consent, stored credentials and scripted answers, calls
 * build(), acts, and waits with settleUntil(). Outcomes are read from the controller's state, the
 * top page, the snack bar, and the calls the fakes and the backend recorded. The guest road runs
 * in a fixed order (consent sheet unless already accepted, name sheet, sign-in, access refresh,
 * server sync, home), so a helper for a later step works only once the earlier ones are passed.
 */
#include "login_fixture.h"

#include <QPointer>

#include "common/animation/animation_controller.h"
#include "common/async/future.h"
#include "support/outside_text.h"

#include "feature/login/login_controller.h"
#include "feature/login/login_texts.h"
#include "feature/login/widgets/guest_display_name_sheet.h"

namespace tovrin::logintest {
namespace {

using namespace std::chrono_literals;
using tovrin::LoginController;
using tovrin::LoginLegalDocuments;

class LoginScreenTest : public LoginFixture {
 protected:
  // Typed lookup, so that tests can ask isBusy(). It may return a hidden button, or null when
  // there is none.
  tovrin::LoginActionButton* button(const char* name) const {
    return find<tovrin::LoginActionButton>(QString::fromLatin1(name));
  }
  // Stores an accepted consent directly, without the sheet. The signature depends on language and
  // documents, so both must match the build() that follows, or the sheet opens all the same.
  void storeConsentFor(bool russian, const std::vector<tovrin::LegalFile>& files = {}) {
    prefs.store->setString(QString::fromLatin1(LoginController::kLegalConsentKey),
                           LoginLegalDocuments::resolve(russian, files).signature());
  }
  // Types the name but does not submit it. The field is cleared first, so a second call replaces
  // the earlier text instead of adding to it.
  void enterGuestName(const QString& name) {
    ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("guest_display_name_sheet")) != nullptr; }));
    auto* input = find<QLineEdit>(QStringLiteral("guest_name_input"));
    input->clear();
    QTest::keyClicks(input, name);
  }
};

// The whole guest road on a fresh device, with each gate tried in its closed state before it is
// passed.
TEST_F(LoginScreenTest, GuestRoadPassesConsentAsksNameSignsInAndReachesHome) {
  build();
  EXPECT_FALSE(onPage("home-page"));  // a fresh device waits for the user

  click(QStringLiteral("login_guest_link"));
  // The guest road shows its spinner while the consent sheet is open; the rest is disabled.
  EXPECT_TRUE(button("login_guest_link")->isBusy());
  EXPECT_FALSE(button("login_qr_button")->isEnabled());
  EXPECT_FALSE(button("login_google_button")->isEnabled());

  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("login_legal_consent_sheet")) != nullptr; }));
  auto* proceed = find<QPushButton>(QStringLiteral("consent_continue"));
  // Two of the three boxes are ticked first, to show that a partial consent keeps the button
  // disabled.
  QTest::mouseClick(find<QCheckBox>(QStringLiteral("consent_privacy")), Qt::LeftButton);
  QTest::mouseClick(find<QCheckBox>(QStringLiteral("consent_personal_data")), Qt::LeftButton);
  EXPECT_FALSE(proceed->isEnabled()) << "the gate needs all three statements";
  QTest::mouseClick(find<QCheckBox>(QStringLiteral("consent_agreement")), Qt::LeftButton);
  EXPECT_TRUE(proceed->isEnabled());
  click(QStringLiteral("consent_continue"));

  enterGuestName(QStringLiteral("   "));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("guest_name_continue"))->isEnabled());
  // Return in the field is a second way to submit, past the disabled button, and must apply the
  // same rule for blank names.
  QTest::keyClick(find<QLineEdit>(QStringLiteral("guest_name_input")), Qt::Key_Return);
  EXPECT_TRUE(shown(QStringLiteral("guest_display_name_sheet"))) << "blank names are not submitted";
  // The spaces around the name must be trimmed: the check below looks for "Ann" with its quotes,
  // which "  Ann " in the request body would not match.
  enterGuestName(QStringLiteral("  Ann "));
  click(QStringLiteral("guest_name_continue"));

  ASSERT_TRUE(settleUntil([&] { return onPage("home-page"); }));
  EXPECT_EQ(sent(kLogin).size(), 1u);
  const auto patches = sent(kMe);
  ASSERT_FALSE(patches.empty());
  // Requests of other methods to the same path are in the list too, so one PATCH carrying the name
  // is enough.
  bool named = false;
  for (const auto& r : patches) named |= r.method == "PATCH" && r.body.find("\"Ann\"") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_EQ(sources.refreshCalls, 1);
  EXPECT_EQ(sources.syncCalls, 1);
  // Default inputs mean English and no document files, hence the signature of exactly that pair.
  EXPECT_EQ(prefs.store->getString(QString::fromLatin1(LoginController::kLegalConsentKey)),
            LoginLegalDocuments::resolve(false, {}).signature());
}

TEST_F(LoginScreenTest, ConsentTheDiskCannotKeepStillLetsTheGuestSignIn) {
  build();
  // While the consent is stored the preferences cannot be written: a folder stands where their
  // file would go.
  const QString file = prefs.dir.filePath(QStringLiteral("preferences.json"));
  // The file has to go first, because mkpath() cannot make a folder where a regular file stands.
  QFile::remove(file);
  ASSERT_TRUE(QDir().mkpath(file));

  click(QStringLiteral("login_guest_link"));
  acceptConsent();
  // The obstacle is removed once the consent has been given, so only the storing of the consent
  // meets it and the rest of the road can write.
  ASSERT_TRUE(QDir().rmdir(file));
  enterGuestName(QStringLiteral("Ann"));
  click(QStringLiteral("guest_name_continue"));
  ASSERT_TRUE(settleUntil([&] { return onPage("home-page"); }));
  // The refused value must not remain readable in memory either, or the store would claim a
  // consent that the disk does not hold.
  EXPECT_FALSE(prefs.store->contains(QString::fromLatin1(LoginController::kLegalConsentKey)))
      << "asked again at the next sign-in";
}

// A disk already full at the first start: the credential store cannot make its key and the
// preferences take no write. The guest road says the disk failed instead of ending in silence,
// and the buttons come back.
TEST_F(LoginScreenTest, GuestRoadOnADiskFullFromTheStartSaysTheDiskFailed) {
  using Op = tovrin::testsupport::FakeSecureStorage::Op;
  // Each listed operation fails, reads as well as writes, so the road can neither find a key nor
  // make one.
  for (Op op : {Op::Read, Op::Write, Op::DeleteKey, Op::ContainsKey, Op::ReadAll, Op::DeleteAll}) {
    secure.inner.failOn(op, tovrin::StorageException::Code::KeyUnavailable);
  }
  // Set before build(), so the start-up of the screen already meets the full disk.
  prefs.disk.failFrom(tovrin::platform::FileOp::Write, 1, ENOSPC);
  build();
  click(QStringLiteral("login_guest_link"));
  acceptConsent();
  // This road ends on the login screen, so the wait is for the busy flag to fall and not for a
  // page.
  ASSERT_TRUE(settleUntil([&] { return !screen->controller().state().guestBusy; }));
  EXPECT_TRUE(snackText().contains(QStringLiteral("disk is full"))) << snackText().toStdString();
  EXPECT_TRUE(button("login_guest_link")->isEnabled());
  EXPECT_FALSE(onPage("home-page"));
}

// "Later" on the update prompt over a disk that refuses to remember it: the start goes on and a
// known account still leaves for home.
TEST_F(LoginScreenTest, LaterOnADiskThatRefusesItStillLetsTheStartGoOn) {
  // Active cached access makes this a known account, which start-up sends home by itself once the
  // prompt is answered.
  sources.cached = tovrin::LoginAccessSummary{.active = true};
  tovrin::LoginInputs inputs;
  inputs.updateVersion = QStringLiteral("2.0.0");
  build(inputs);
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("soft_update_dialog")) != nullptr; }));
  // Switched on only after the prompt shows, so the failure hits the storing of the answer and
  // nothing that start-up did before.
  prefs.disk.failFrom(tovrin::platform::FileOp::Rename, 1, EACCES);
  click(QStringLiteral("soft_update_later"));
  ASSERT_TRUE(settleUntil([&] { return onPage("home-page"); }));
  // With nothing stored, no quiet period begins.
  EXPECT_FALSE(prefs.store->contains(QString::fromLatin1(LoginController::kSoftUpdateDismissedKey)));
}

// The pulsing logo paints the screen's backdrop behind itself: its frames repaint the logo alone,
// never the page under it, and a hidden page runs no frame timer.
TEST_F(LoginScreenTest, PulsingLogoNeverRepaintsThePageUnderIt) {
  // Counts the logo's paints and keeps the region of each page paint. The filter returns false
  // throughout, so the widgets still receive the events and draw as usual.
  class Paints : public QObject {
   public:
    std::vector<QRegion> page;
    int hero = 0;
    QObject* heroWidget = nullptr;
    bool eventFilter(QObject* watched, QEvent* e) override {
      if (e->type() != QEvent::Paint) return false;
      if (watched == heroWidget) {
        ++hero;
      } else {
        // The cast is valid because other event types have already returned above.
        page.push_back(static_cast<QPaintEvent*>(e)->region());
      }
      return false;
    }
  };
  storeConsentFor(false);
  build();
  // A window that is not exposed gets no paint events, so the counts would stay at zero.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(nav.get()));
  // Lets the first full paints of the page pass before the filters go in; they cover the logo's
  // area and would fail the check below.
  settle();
  auto* hero = find<tovrin::LoginHero>(QStringLiteral("login_hero"));
  ASSERT_NE(hero, nullptr);
  Paints paints;
  paints.heroWidget = hero;
  // The filter object is a local that dies before the screen does; Qt drops a destroyed filter by
  // itself.
  screen->installEventFilter(&paints);
  hero->installEventFilter(&paints);
  // 60 steps of 50 ms are 3 seconds of virtual time. Events run after each step, so its frame is
  // painted instead of being merged with later ones.
  for (int i = 0; i < 60; ++i) {
    clock.advance(50ms);
    QCoreApplication::processEvents();
  }
  EXPECT_GT(paints.hero, 10);
  // The logo's rectangle in the screen's own coordinates, which are also those of the recorded
  // regions.
  const QRect under(hero->mapTo(screen, QPoint()), hero->size());
  for (const QRegion& region : paints.page) EXPECT_FALSE(region.intersects(under)) << region.boundingRect().y();
  EXPECT_TRUE(hero->driver().isAnimating());
  // Hiding the navigator hides the logo as its descendant, and that alone must stop the animation.
  nav->hide();
  EXPECT_FALSE(hero->driver().isAnimating());
}

// Destroys the screen while its sign-in is suspended, then lets the awaited call finish: the rest
// of the road must not run on the dead controller.
TEST_F(LoginScreenTest, ScreenReplacedWhileTheGuestSignInIsOnTheWireEndsTheRoadQuietly) {
  storeConsentFor(false);
  build();
  tovrin::Completer<void> wire;
  // Has to be set before the road reaches refreshAccess(), which looks at it once per call.
  sources.refreshHeld = wire.future();
  click(QStringLiteral("login_guest_link"));
  enterGuestName(QStringLiteral("Ann"));
  click(QStringLiteral("guest_name_continue"));
  // The fake counts a call before it waits, so 1 means that the road now stands at the held
  // refresh.
  ASSERT_TRUE(settleUntil([&] { return sources.refreshCalls == 1; }));

  // The root replaces the screen (and with it the controller) while the access request waits.
  QPointer<QWidget> old(screen);
  // The new root takes the old screen away, so the fixture's pointer is cleared before it can
  // dangle.
  screen = nullptr;
  nav->setRoot(new QWidget);
  // Delivers the pending deletion now, so the old screen is really gone before the wire completes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(old.isNull());
  wire.complete();
  settle();
  EXPECT_EQ(sources.syncCalls, 0) << "no step of the road runs after its screen went";
  EXPECT_FALSE(onPage("home-page"));
}

// Two ways to give up, one at each sheet. Both must free the buttons and send no sign-in request.
TEST_F(LoginScreenTest, DeclinedConsentOrCancelledNameEndsTheRoadWithoutSignIn) {
  build();
  click(QStringLiteral("login_guest_link"));
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("login_legal_consent_sheet")) != nullptr; }));
  click(QStringLiteral("consent_cancel"));
  settle();
  EXPECT_FALSE(screen->controller().state().anyBusy());
  EXPECT_TRUE(button("login_guest_link")->isEnabled());
  // Declining stores nothing, so the second attempt below meets the consent sheet again.
  EXPECT_FALSE(prefs.store->contains(QString::fromLatin1(LoginController::kLegalConsentKey)));

  // Asked again next time; this time the name sheet is cancelled with Esc.
  click(QStringLiteral("login_guest_link"));
  acceptConsent();
  // The consent is kept from the moment it is accepted, even though this road ends without a
  // sign-in.
  ASSERT_TRUE(prefs.store->contains(QString::fromLatin1(LoginController::kLegalConsentKey)));
  // The busy flag spans the whole road, including the gap between the two sheets.
  ASSERT_TRUE(screen->controller().state().guestBusy);
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("guest_display_name_sheet")) != nullptr; }));
  QTest::keyClick(find<QLineEdit>(QStringLiteral("guest_name_input")), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(screen->controller().state().anyBusy());
  // The name is asked before the request, so a cancelled name leaves the backend untouched.
  EXPECT_TRUE(sent(kLogin).empty());
  EXPECT_FALSE(onPage("home-page"));
}

TEST_F(LoginScreenTest, AcceptedConsentIsRememberedPerLanguageAndDocumentSet) {
  storeConsentFor(false);
  build();
  click(QStringLiteral("login_guest_link"));
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("guest_display_name_sheet")) != nullptr; }));
  // Uses find() and not shown(), so that even a hidden leftover would be noticed: the consent
  // sheet was never made.
  EXPECT_EQ(find(QStringLiteral("login_legal_consent_sheet")), nullptr);

  // The Russian titles make another signature, and so does a new document file.
  for (auto [russian, files] : {std::pair{true, std::vector<tovrin::LegalFile>{}},
                                std::pair{false, std::vector<tovrin::LegalFile>{{"terms", "Terms", "https://x.test/t"}}}}) {
    // The stored signature is still the one for English without files, as each pass stops at the
    // consent sheet and stores nothing. The first pass differs from it by language alone, the
    // second by documents alone.
    tovrin::LoginInputs inputs;
    inputs.legalFiles = files;
    build(inputs, russian);
    click(QStringLiteral("login_guest_link"));
    EXPECT_TRUE(settleUntil([&] { return shown(QStringLiteral("login_legal_consent_sheet")) != nullptr; }));
  }
}

// Runs two backend errors through both languages. The expected text is computed from the exception
// the repository raises, so the test follows the error table instead of copying its wording.
TEST_F(LoginScreenTest, GuestSignInFailureShowsTheErrorTableTextInBothLanguages) {
  for (const char* code : {"RATE_LIMITED", "TEAPOT"}) {
    // The first letter picks the status: RATE_LIMITED comes with 429, TEAPOT with 418.
    fake.on("POST", kLogin, errorAnswer(code[0] == 'R' ? 429 : 418, code));
    // What the repository raises for this answer, and so the text the screen must show.
    std::optional<tovrin::MobileApiException> raised;
    // Asks the repository directly, without the screen, to capture the exception for this answer.
    try {
      tovrin::testsupport::waitTask(repository.loginAsGuest());
    } catch (const tovrin::MobileApiException& e) {
      raised = e;
    }
    // Stops here when nothing was thrown, because raised is dereferenced below.
    ASSERT_TRUE(raised) << code;
    for (const bool russian : {false, true}) {
      SCOPED_TRACE(std::string(code) + (russian ? " ru" : " en"));
      // Must match the language of the build; otherwise the consent sheet would open and the name
      // sheet would not come.
      storeConsentFor(russian);
      build({}, russian);
      click(QStringLiteral("login_guest_link"));
      enterGuestName(QStringLiteral("Ann"));
      click(QStringLiteral("guest_name_continue"));
      ASSERT_TRUE(settleUntil([&] { return !screen->controller().state().guestBusy; }));
      // The fallback the localizer is given together with the exception.
      const QString fallback = russian ? QStringLiteral("Не удалось продолжить как гость. Попробуйте снова.")
                                       : QStringLiteral("Failed to continue as guest. Please try again.");
      EXPECT_EQ(snackText(), tovrin::localizeMobileApiError(russian, *raised, fallback));
      EXPECT_FALSE(onPage("home-page"));
      EXPECT_TRUE(button("login_guest_link")->isEnabled());
    }
  }
}

// One row for each fact that makes an account known, each set alone, and a first row with none of
// them.
TEST_F(LoginScreenTest, StartUpLeavesFromCachedStateOnlyForAKnownAccount) {
  // What is known before the start, and whether the screen should then leave for home on its own.
  // The name only labels a failure.
  struct Case {
    const char* name;
    std::optional<tovrin::LoginAccessSummary> cached;
    bool seenActive;
    bool named;
    bool leaves;
  };
  const Case cases[] = {
      {"fresh device", std::nullopt, false, false, false},
      {"active access", tovrin::LoginAccessSummary{true, false, false}, false, false, true},
      {"free traffic", tovrin::LoginAccessSummary{false, true, false}, false, false, true},
      {"access history", tovrin::LoginAccessSummary{false, false, true}, false, false, true},
      {"seen an active subscription", std::nullopt, true, false, true},
      {"named account", std::nullopt, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both stores are emptied for each row. Otherwise the mark from the "seen an active
    // subscription" row could still be there and make the "named account" row pass for the wrong
    // reason.
    prefs.store->clear();
    tovrin::testsupport::waitTask(storage.deleteAll());
    sources.cached = c.cached;
    // These marks go in before build(), since the decision is made while the screen starts.
    if (c.seenActive) accessState.markActiveSubscriptionSeen();
    if (c.named) tovrin::testsupport::waitTask(storage.writeDisplayName(QStringLiteral("Ann")));
    build();
    // Gives a departure time to happen, so a row that expects none does not pass merely by looking
    // too early.
    settle();
    EXPECT_EQ(onPage("home-page"), c.leaves);
  }
}

TEST_F(LoginScreenTest, MethodFlagsDecideTheButtons) {
  struct Case {
    bool google, telegram, email;
  };
  // None, Google alone, then all three methods; the last build stays for the two checks after the
  // loop.
  for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{true, true, true}}) {
    tovrin::LoginInputs inputs;
    inputs.googleLoginEnabled = c.google;
    inputs.telegramLoginEnabled = c.telegram;
    inputs.emailLoginEnabled = c.email;
    build(inputs);
    EXPECT_EQ(shown(QStringLiteral("login_google_button")) != nullptr, c.google);
    EXPECT_EQ(shown(QStringLiteral("login_telegram_button")) != nullptr, c.telegram);
    EXPECT_EQ(shown(QStringLiteral("login_email_button")) != nullptr, c.email);
    // The divider depends on Google and Telegram only; the e-mail flag has no part in it.
    EXPECT_EQ(shown(QStringLiteral("login_methods_divider")) != nullptr, c.google || c.telegram);
    // QR pairing and the guest link have no flag and show in each row.
    EXPECT_TRUE(shown(QStringLiteral("login_qr_button")));
    EXPECT_TRUE(shown(QStringLiteral("login_guest_link")));
  }
  // Put together from the version 1.2.3 and the build number 45 that deps() passes in.
  EXPECT_EQ(find<QLabel>(QStringLiteral("login_version"))->text(), QStringLiteral("v1.2.3 (45)"));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("login_google_button"))->accessibleName(),
            QStringLiteral("Continue with Google"));
}

// Without a configuration the page says the service cannot be reached and offers to try again;
// a try that brings the configuration back shows its ways to sign in on the same screen.
TEST_F(LoginScreenTest, UnreachableServiceIsSaidAndTryAgainBringsTheMethods) {
  int tries = 0;
  // Made anew on each try, so each read ends on its own completer and the test decides when.
  std::optional<tovrin::Completer<void>> reading;
  tovrin::LoginInputs offline;
  offline.serviceUnreachable = true;
  offline.retryConfiguration = [&]() -> QCoro::Task<void> {
    ++tries;
    reading.emplace();
    // The future is a parameter and not a capture: a coroutine keeps its parameters in its own
    // frame, while captures live in the lambda object, which is gone once this statement ends.
    return [](tovrin::Future<void> done) -> QCoro::Task<void> { co_await done; }(reading->future());
  };
  build(offline);
  ASSERT_TRUE(shown(QStringLiteral("login_service_unreachable")));
  EXPECT_EQ(find<QLabel>(QStringLiteral("login_service_unreachable_text"))->text(),
            tovrin::kLoginTexts.en.serviceUnreachable);
  EXPECT_EQ(shown(QStringLiteral("login_email_button")), nullptr);

  click(QStringLiteral("login_retry_configuration"));
  // The read has begun but cannot end until reading completes, so the busy state can be examined
  // in between.
  ASSERT_TRUE(settleUntil([&] { return tries == 1; }));
  EXPECT_TRUE(screen->controller().state().configurationRetrying);
  click(QStringLiteral("login_retry_configuration"));  // busy: no second read
  EXPECT_EQ(tries, 1);

  // The root hands the screen the configuration it read, then the read ends.
  tovrin::LoginInputs online;
  online.emailLoginEnabled = true;
  online.telegramLoginEnabled = true;
  // The new inputs arrive while the retry is still marked as running, and go to the existing
  // screen without another build().
  screen->setInputs(online);
  reading->complete();
  // Waits for the flag to fall, so the checks below see the page after the read has ended.
  ASSERT_TRUE(settleUntil([&] { return !screen->controller().state().configurationRetrying; }));
  EXPECT_EQ(shown(QStringLiteral("login_service_unreachable")), nullptr);
  EXPECT_TRUE(shown(QStringLiteral("login_email_button")));
  EXPECT_TRUE(shown(QStringLiteral("login_telegram_button")));
}

// Texts of the remote configuration are shown as the characters they are.
TEST_F(LoginScreenTest, ConfigurationTextsAreNeverReadAsMarkup) {
  using tovrin::testsupport::drawsAsMarkup;
  using tovrin::testsupport::kMarkupValue;
  tovrin::LoginInputs inputs;
  inputs.loginTitle = kMarkupValue;
  inputs.loginSubtitle = kMarkupValue;
  inputs.updateVersion = kMarkupValue;
  build(inputs);
  // The version text is all it takes to bring up the prompt, which is the third place where a
  // remote text is shown.
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("soft_update_text")) != nullptr; }));
  for (const char* name : {"login_title", "login_subtitle", "soft_update_text"}) {
    const auto* label = find<QLabel>(QString::fromLatin1(name));
    ASSERT_TRUE(label) << name;
    // Contains, not equals, because the prompt may put words of its own around the version.
    EXPECT_TRUE(label->text().contains(kMarkupValue)) << name;
    // Goes with the check above: the characters are present in the text, and the label does not
    // draw them as formatting.
    EXPECT_FALSE(drawsAsMarkup(label)) << name;
  }
}

TEST_F(LoginScreenTest, GoogleRoadSignsInOrWordsTheFailure) {
  storeConsentFor(false);
  google.failure = tovrin::SocialSignInFailure(QStringLiteral("google"), QStringLiteral("google-sign-in-timeout"),
                                               QStringLiteral("Google sign-in timed out."));
  build();
  click(QStringLiteral("login_google_button"));
  ASSERT_TRUE(settleUntil([&] { return !screen->controller().state().googleBusy; }));
  // The part in brackets is worded from the code google-sign-in-timeout; the exception's own
  // English message is not shown.
  EXPECT_EQ(snackText(), QStringLiteral("Sign-in failed. Please try again. (the sign-in window was open too long)"));

  // The fake prefers a failure over a result, so it must be cleared before the second attempt can
  // succeed.
  google.failure.reset();
  google.result = tovrin::SocialSignInResult{QStringLiteral("firebase-id"), std::nullopt, QStringLiteral("Ann")};
  // The fixture scripts only the guest endpoints, so the social one is added here.
  fake.on("POST", "/api/v1/auth/social", sessionAnswer("social-token"));
  sources.fresh = tovrin::LoginAccessSummary{true, false, false};
  click(QStringLiteral("login_google_button"));
  ASSERT_TRUE(settleUntil([&] { return onPage("home-page"); }));
  // The failed first attempt sent nothing to the backend; the single request belongs to the
  // second.
  EXPECT_EQ(sent("/api/v1/auth/social").size(), 1u);
}

TEST_F(LoginScreenTest, SoftUpdatePromptOpensOnlyHttpsAndLaterKeepsItQuietForFourHours) {
  const QString key = QString::fromLatin1(LoginController::kSoftUpdateDismissedKey);
  tovrin::LoginInputs inputs;
  inputs.updateVersion = QStringLiteral("2.0.0");
  build(inputs);
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("soft_update_dialog")) != nullptr; }));
  EXPECT_TRUE(find<QLabel>(QStringLiteral("soft_update_text"))->text().contains(QStringLiteral("2.0.0")));
  // Taken just before the click. The virtual clock may move while the test waits, so the stored
  // time is checked against a range from here to the present.
  const auto laterAt = clock.now().millis();
  click(QStringLiteral("soft_update_later"));
  ASSERT_TRUE(settleUntil([&] { return prefs.store->contains(key); }));
  // A missing value becomes 0 and fails this lower bound.
  EXPECT_GE(prefs.store->getInt(key).value_or(0), laterAt);
  EXPECT_LE(prefs.store->getInt(key).value_or(0), clock.now().millis());

  // Within the quiet period the prompt stays away; after it, it returns. (Wall time only: the
  // screen's animation timers would otherwise tick through the hours.)
  clock.jumpWallClock(std::chrono::hours(3));
  build(inputs);
  settle();
  EXPECT_EQ(shown(QStringLiteral("soft_update_dialog")), nullptr);
  // 3 h and 1 h make 4 h after the answer was stored, the end of the quiet period.
  clock.jumpWallClock(std::chrono::hours(1));
  build(inputs);
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("soft_update_dialog")) != nullptr; }));
  click(QStringLiteral("soft_update_update"));
  ASSERT_TRUE(settleUntil([&] { return !launcher.requests.isEmpty(); }));
  // Comparing the whole list also shows that nothing else was launched.
  EXPECT_EQ(launcher.launched, QList<QUrl>{QUrl(updateUrl)});

  // A download address that is not https is never opened.
  const QString saved = updateUrl;
  // Set before the new build; the dependency reads this variable each time it is asked for the
  // address.
  updateUrl = QStringLiteral("http://download.example/app");
  // Without a stored answer the prompt is sure to return, whatever the steps above left behind.
  prefs.store->remove(key);
  launcher.requests.clear();
  build(inputs);
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("soft_update_dialog")) != nullptr; }));
  click(QStringLiteral("soft_update_update"));
  // There is no event to wait for when nothing should happen, so a wrong launch is given time to
  // appear.
  settle();
  // The address is static and outlives this test, so it is put back before the next one uses it.
  updateUrl = saved;
  EXPECT_TRUE(launcher.requests.isEmpty());
}

TEST_F(LoginScreenTest, QrRoadAsksNoConsentAndChecksAccessAfterPairing) {
  build();
  click(QStringLiteral("login_qr_button"));
  ASSERT_TRUE(settleUntil([&] { return onPage("qr-page"); }));
  // The button stays busy for as long as the pairing page is open.
  EXPECT_TRUE(button("login_qr_button")->isBusy());
  EXPECT_EQ(find(QStringLiteral("login_legal_consent_sheet")), nullptr);
  // The popped value is the page's result. False means that nothing was paired, so the road ends
  // without asking for the access.
  nav->pop(std::any(false));
  ASSERT_TRUE(settleUntil([&] { return !screen->controller().state().qrBusy; }));
  EXPECT_EQ(sources.refreshCalls, 0);
}

// A check of the access that fails: at start-up an account nobody identified waits here quietly;
// right after the user signed in, the screen says why and goes on to home, which checks again.
TEST_F(LoginScreenTest, FailedAccessCheckSaysWhyAndGoesOnOnlyAfterASignIn) {
  sources.refreshFails = true;
  // Built from the same code, message and status that FakeSources throws; a change on one side
  // needs the same change on the other.
  const QString why = tovrin::localizeMobileApiError(
      false, tovrin::MobileApiException(QStringLiteral("HTTP_500"), QStringLiteral("down"), 500));

  // A stored session with neither a name nor cached access: start-up asks for the access but
  // cannot tell whose account it is.
  storeSession(QStringLiteral("stored-token"));
  build();
  ASSERT_TRUE(settleUntil([&] { return sources.refreshCalls == 1; }));
  settle();
  EXPECT_FALSE(onPage("home-page"));
  // At start-up the failure is not shown, since the user has not asked for anything yet.
  EXPECT_EQ(snackText(), QString());

  // Paired by QR: the session is stored, the account still unknown to this computer.
  tovrin::testsupport::waitTask(storage.deleteAll());
  // With the credentials deleted this start makes no access check of its own, so the count stays
  // at 1 until the pairing.
  build();
  click(QStringLiteral("login_qr_button"));
  ASSERT_TRUE(settleUntil([&] { return onPage("qr-page"); }));
  storeSession(QStringLiteral("paired-token"));
  nav->pop(std::any(true));
  ASSERT_TRUE(settleUntil([&] { return onPage("home-page"); }));
  // The message is still readable on the home page, because the snack bar belongs to the navigator
  // and not to the login screen.
  EXPECT_EQ(snackText(), why);
  // One check from the first start-up and one after the pairing.
  EXPECT_EQ(sources.refreshCalls, 2);

  // Google, whose account is known once signed in, says so too.
  tovrin::testsupport::waitTask(storage.deleteAll());
  // The Google road asks for consent, which the QR road did not need.
  storeConsentFor(false);
  google.result = tovrin::SocialSignInResult{QStringLiteral("firebase-id"), std::nullopt, QStringLiteral("Ann")};
  fake.on("POST", "/api/v1/auth/social", sessionAnswer("social-token"));
  build();
  click(QStringLiteral("login_google_button"));
  ASSERT_TRUE(settleUntil([&] { return onPage("home-page"); }));
  // The last build() made a new navigator, so this text cannot be a leftover of the QR part.
  EXPECT_EQ(snackText(), why);
}

}  // namespace
}  // namespace tovrin::logintest
