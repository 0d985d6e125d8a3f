/*
 * Exercises the bottom sheet that links an account through Telegram, Google or email, from the
 * buttons it offers to the value it closes with. open() builds a fresh navigator and sheet from
 * config and keeps the sheet's answer in result; the tests then tap buttons and end the Google,
 * Telegram or email step by hand. The sheet reacts through the event loop, so checks on its later
 * state come after settleUntil(). config must be set before open(), because the sheet gets a copy.
 */
#include "login_fixture.h"

#include "common/async/future.h"
#include "common/async/guarded.h"
#include "feature/login/widgets/email_auth_sheet.h"
#include "feature/login/widgets/social_login_sheet.h"
#include "feature/login/widgets/social_login_texts.h"

namespace tovrin::logintest {
namespace {

using tovrin::LinkAccountOpener;
using tovrin::LinkAccountSheetArgs;
using tovrin::RemoteConfigData;
using tovrin::SocialLoginSheet;

constexpr char kSocial[] = "/api/v1/auth/social";

// Google sign-in that ends only when the test says how.
class GatedGoogle final : public tovrin::GoogleSignInService {
 public:
  tovrin::Completer<std::optional<tovrin::SocialSignInResult>> gate;
  int signIns = 0;
  QCoro::Task<void> signOut() override { co_return; }
  QCoro::Task<std::optional<tovrin::SocialSignInResult>> signInWithGoogle() override {
    ++signIns;
    // A new gate for each sign-in lets one test run several in a row. The test must tap the button
    // before it completes the gate, or its answer is thrown away here.
    gate = {};
    co_return co_await gate.future();
  }
};

// out is a shared pointer held by the coroutine, so the answer of an older sheet still has
// somewhere to go after open() has put a new one in result.
QCoro::Task<void> keepSheetResult(QCoro::Task<std::optional<bool>> task, std::shared_ptr<std::optional<std::optional<bool>>> out) {
  *out = co_await std::move(task);
}

class LinkAccountSheetTest : public LoginFixture {
 protected:
  // Lets a sign-in still waiting at the gate finish while the fixture's members are alive, since
  // this body runs before they are destroyed.
  ~LinkAccountSheetTest() override {
    if (!google.gate.isCompleted()) google.gate.complete(std::nullopt);
  }

  void open(LinkAccountOpener opener = LinkAccountOpener::profile, bool russian = false) {
    nav = std::make_unique<Navigator>(ui);
    nav->resize(420, 860);
    nav->setRoot(new QWidget);
    nav->show();
    std::optional<RemoteConfigData> cached = config;
    tovrin::SocialLoginDependencies deps{
        repository, google, [cached]() -> QCoro::Task<std::optional<RemoteConfigData>> { co_return cached; }, russian};
    auto telegramPage = [this] {
      auto* page = new QWidget;
      page->setObjectName(QStringLiteral("telegram-page"));
      ++telegramPages;
      return page;
    };
    sheet = new SocialLoginSheet(deps, LinkAccountSheetArgs::forOpener(opener, russian), clock, telegramPage);
    result = std::make_shared<std::optional<std::optional<bool>>>();
    tovrin::spawnGuarded(keepSheetResult(nav->showCustomBottomSheet<bool>(sheet), result), "test sheet");
    settle(2);
  }

  tovrin::LinkMethodButton* method(const char* key) const {
    return find<tovrin::LinkMethodButton>(QString::fromLatin1(key));
  }
  void tap(const char* key) {
    auto* button = method(key);
    // A failed ASSERT leaves only tap(), not the test that called it.
    ASSERT_NE(button, nullptr) << key;
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // The outer optional says whether the sheet has closed, and the inner one holds its value.
  // closedWith(false) is thus not met by an open sheet, nor by one closed without a value.
  bool closedWith(std::optional<bool> value) const { return result->has_value() && **result == value; }

  std::optional<RemoteConfigData> config = [] {
    RemoteConfigData c;
    c.telegramLoginEnabled = c.googleLoginEnabled = c.appleLoginEnabled = c.emailLoginEnabled = true;
    return c;
  }();
  GatedGoogle google;
  QPointer<SocialLoginSheet> sheet;
  int telegramPages = 0;
  std::shared_ptr<std::optional<std::optional<bool>>> result;
};

// Telegram is offered to the profile opener but not after a purchase, Apple to neither, and with
// nothing left the sheet says so. With only Telegram switched on, the purchase opener therefore
// gets the unavailable note.
TEST_F(LinkAccountSheetTest, MethodsFollowTheCachedConfigurationAndTheOpener) {
  struct Case {
    const char* name;
    std::optional<std::array<bool, 4>> flags;  // telegram, google, apple, email
    LinkAccountOpener opener;
    bool telegram, google, email;
  };
  const Case cases[] = {
      {"all on, profile", std::array{true, true, true, true}, LinkAccountOpener::profile, true, true, true},
      {"all on, purchase", std::array{true, true, true, true}, LinkAccountOpener::purchaseSuccess, false, true, true},
      {"only telegram, purchase", std::array{true, false, false, false}, LinkAccountOpener::purchaseSuccess, false,
       false, false},
      {"only apple", std::array{false, false, true, false}, LinkAccountOpener::profile, false, false, false},
      {"no configuration", std::nullopt, LinkAccountOpener::profile, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config.reset();
    if (c.flags) {
      config.emplace();
      config->telegramLoginEnabled = (*c.flags)[0];
      config->googleLoginEnabled = (*c.flags)[1];
      config->appleLoginEnabled = (*c.flags)[2];
      config->emailLoginEnabled = (*c.flags)[3];
    }
    open(c.opener);
    // Until the configuration has loaded, the buttons say nothing about it, so the checks wait for
    // that flag.
    ASSERT_TRUE(settleUntil([&] { return sheet->controller().state().configLoaded; }));
    EXPECT_EQ(shown(QStringLiteral("link-telegram")) != nullptr, c.telegram);
    EXPECT_EQ(shown(QStringLiteral("link-google")) != nullptr, c.google);
    EXPECT_EQ(shown(QStringLiteral("link-email")) != nullptr, c.email);
    EXPECT_EQ(shown(QStringLiteral("link-apple")), nullptr) << "no Apple sign-in on this platform";
    EXPECT_EQ(shown(QStringLiteral("link_sheet_unavailable")) != nullptr, !(c.telegram || c.google || c.email));
    EXPECT_FALSE(shown(QStringLiteral("link_sheet_loading")));
  }
  // config is empty after the last case, so this sheet has no methods to offer, yet its subtitle
  // must still follow the opener and the language.
  open(LinkAccountOpener::purchaseSuccess, true);
  EXPECT_EQ(find<QLabel>(QStringLiteral("link_sheet_subtitle"))->text(),
            tovrin::kSocialLoginTexts.ru.purchaseSubtitle);
}

TEST_F(LinkAccountSheetTest, GoogleBusyLocksTheSheetThenCancelOrFailureLeavesItOpen) {
  open();
  tap("link-google");
  EXPECT_TRUE(method("link-google")->isBusy());
  EXPECT_FALSE(method("link-telegram")->isEnabled());
  EXPECT_FALSE(method("link-email")->isEnabled());
  // Both clicks must be ignored while Google is busy: no Telegram page is built and the sheet
  // gives no answer.
  tap("link-telegram");
  QTest::mouseClick(find<QAbstractButton>(QStringLiteral("link-sheet-close")), Qt::LeftButton);
  settle(2);
  EXPECT_EQ(telegramPages, 0);
  EXPECT_FALSE(result->has_value()) << "the close button does nothing while busy";
  EXPECT_EQ(google.signIns, 1);

  // The user closed the Google window: nothing is said and the sheet stays.
  google.gate.complete(std::nullopt);
  ASSERT_TRUE(settleUntil([&] { return !sheet->controller().state().busy(); }));
  EXPECT_EQ(snackText(), QString());
  EXPECT_TRUE(method("link-telegram")->isEnabled());
  EXPECT_FALSE(result->has_value());

  // The backend refuses with a known code: its localised text.
  fake.on("POST", kSocial, errorAnswer(403, "SOCIAL_LOGIN_REQUIRED"));
  tap("link-google");
  google.gate.complete(tovrin::SocialSignInResult{QStringLiteral("firebase-id"), std::nullopt, std::nullopt});
  // Waits for the message as well, so the check doesn't depend on whether busy ends before it is
  // shown.
  ASSERT_TRUE(settleUntil([&] { return !sheet->controller().state().busy() && !snackText().isEmpty(); }));
  EXPECT_EQ(snackText(), QStringLiteral("Sign in with a social account to get access."));
  EXPECT_FALSE(result->has_value());

  // Then it works: the sheet closes with true.
  fake.on("POST", kSocial, sessionAnswer("social-token"));
  tap("link-google");
  google.gate.complete(tovrin::SocialSignInResult{QStringLiteral("firebase-id"), std::nullopt, std::nullopt});
  ASSERT_TRUE(settleUntil([&] { return result->has_value(); }));
  EXPECT_TRUE(closedWith(true));
}

TEST_F(LinkAccountSheetTest, TelegramPageDecidesAndTheIdleCloseButtonGivesFalse) {
  open();
  tap("link-telegram");
  ASSERT_TRUE(settleUntil([&] { return nav->topRoute() && nav->topRoute()->findChild<QWidget*>(QStringLiteral("telegram-page")); }));
  // The sheet stays busy under the page until the page is popped.
  EXPECT_TRUE(method("link-telegram")->isBusy());
  nav->pop();  // back without a result
  ASSERT_TRUE(settleUntil([&] { return !sheet->controller().state().busy(); }));
  EXPECT_FALSE(result->has_value());

  tap("link-telegram");
  // Depth 3 is the root, the sheet and the page; the count of 2 keeps the first page from
  // satisfying the wait.
  ASSERT_TRUE(settleUntil([&] { return telegramPages == 2 && nav->depth() == 3; }));
  // The value true is what closes the sheet as linked; the bare pop above left it open.
  nav->pop(std::any(true));
  ASSERT_TRUE(settleUntil([&] { return result->has_value(); }));
  EXPECT_TRUE(closedWith(true));

  // The first sheet is closed, so a new one is needed; open() also gives it an empty result.
  open();
  QTest::mouseClick(find<QAbstractButton>(QStringLiteral("link-sheet-close")), Qt::LeftButton);
  ASSERT_TRUE(settleUntil([&] { return result->has_value(); }));
  EXPECT_TRUE(closedWith(false));
}

TEST_F(LinkAccountSheetTest, EmailSignInThenDismissedStillLinks) {
  fake.on("POST", "/api/v1/auth/email/code",
          FakeBackend::Answer::json(R"({"data":{"challenge_id":"ch-1","resend_after_seconds":60}})"));
  // The token arrives with this answer, so the user is already signed in when the name prompt
  // appears; that is why leaving the prompt still counts as linked.
  fake.on("POST", "/api/v1/auth/email/verify",
          FakeBackend::Answer::json(R"({"data":{"token":"mail-token","token_expires_at":"2099-01-01T00:00:00Z",)"
                                    R"("account":{"display_name_prompt_required":true}}})"));
  open();
  tap("link-email");
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_sheet")) != nullptr; }));
  QTest::keyClicks(find<QLineEdit>(QStringLiteral("email_auth_email_input")), QStringLiteral("ann@example.com"));
  click(QStringLiteral("email_auth_primary"));
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_code_field")) != nullptr; }));
  // The fourth digit sends the code by itself: nothing is clicked before the wait for the verify
  // request.
  QTest::keyClicks(find<tovrin::EmailCodeField>(QStringLiteral("email_auth_code_field")), QStringLiteral("1234"));
  // Signed in; the name step is left with Esc instead of finishing it.
  ASSERT_TRUE(settleUntil([&] { return !sent("/api/v1/auth/email/verify").empty() && shown(QStringLiteral("email_auth_name_input")); }));
  QTest::keyClick(find<tovrin::EmailAuthSheet>(QStringLiteral("email_auth_sheet")), Qt::Key_Escape);
  ASSERT_TRUE(settleUntil([&] { return result->has_value(); }));
  EXPECT_TRUE(closedWith(true));
}

}  // namespace
}  // namespace tovrin::logintest
