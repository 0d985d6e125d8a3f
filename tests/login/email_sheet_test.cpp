/*
 * Drives the email sign-in sheet through its own widgets against a fake backend, then checks the
 * texts on screen, the requests sent and what the opener gets back. A test first registers the
 * backend's answers, then calls open(), submits an address, waits for the code field and types a
 * code. The helpers do not wait for the backend's answer, so each test polls for the state it
 * needs before its next step. The outcome arrives in three fixture members: the sheet's result,
 * the count of sign-ins and the future of the last code check.
 */
#include "login_fixture.h"

#include "feature/login/widgets/email_auth_sheet.h"

#include <nlohmann/json.hpp>

namespace tovrin::logintest {
namespace {

using tovrin::EmailAuthSheet;
using tovrin::EmailCodeField;

constexpr char kCode[] = "/api/v1/auth/email/code";
constexpr char kVerify[] = "/api/v1/auth/email/verify";

// The id goes into the JSON unescaped, so it must hold no quotes or backslashes. challenge("ch-1",
// 3) gives {"data":{"challenge_id":"ch-1","resend_after_seconds":3}}.
FakeBackend::Answer challenge(const char* id, int resendAfter) {
  return FakeBackend::Answer::json(std::string(R"({"data":{"challenge_id":")") + id +
                                   R"(","resend_after_seconds":)" + std::to_string(resendAfter) + "}}");
}

// A null displayName leaves the display_name key out altogether, which stands for an account
// without a name. The name is not escaped either.
FakeBackend::Answer verified(bool promptName, const char* displayName = nullptr) {
  std::string account = std::string(R"("display_name_prompt_required":)") + (promptName ? "true" : "false");
  if (displayName) account += std::string(R"(,"display_name":")") + displayName + "\"";
  return FakeBackend::Answer::json(
      R"({"data":{"token":"mail-token","token_expires_at":"2099-01-01T00:00:00Z","account":{)" + account + "}}}");
}

// Takes the task by value so the coroutine keeps it alive while it waits. The out pointer is
// written when the sheet closes, so its target must still exist then.
QCoro::Task<void> keepResult(QCoro::Task<std::optional<bool>> task, std::optional<std::optional<bool>>* out) {
  *out = co_await std::move(task);
}

class EmailSheetTest : public LoginFixture {
 protected:
  // Can be called again within one test: assigning nav drops the previous navigator, and emplacing
  // runner replaces the previous task.
  void open(bool russian = false) {
    nav = std::make_unique<Navigator>(ui);
    nav->resize(420, 860);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("opener"));
    nav->setRoot(root);
    nav->show();
    // The parameter hides the member of the same name, so this-> is needed to store the language.
    this->russian = russian;
    // Both callbacks capture the fixture. The first counts sign-ins; the second takes over the
    // future of a code check, which lets a test follow the check after the sheet is gone.
    sheet = new EmailAuthSheet(russian, repository, clock, [this] { ++authenticated; },
                               [this](tovrin::Future<bool> accepted) { verification = std::move(accepted); });
    // The task is stored, not waited for, because the sheet stays open until the test acts on it.
    // Tests poll result instead.
    runner.emplace(keepResult(nav->showCustomBottomSheet<bool>(sheet), &result));
    settle(2);
  }

  // Clears the field first, so a test can submit several addresses in a row without the texts
  // running together.
  void sendCodeTo(const QString& address) {
    auto* input = find<QLineEdit>(QStringLiteral("email_auth_email_input"));
    input->clear();
    QTest::keyClicks(input, address);
    click(QStringLiteral("email_auth_primary"));
  }

  // Adds to what the field already holds and presses no button: the tests rely on the fourth digit
  // to start the check.
  void typeCode(const QString& digits) {
    auto* field = find<EmailCodeField>(QStringLiteral("email_auth_code_field"));
    QTest::keyClicks(field, digits);
  }

  // A hidden label and an empty one both give an empty string, so isEmpty() means that the user
  // sees no error.
  QString errorText() const {
    auto* label = shown<QLabel>(QStringLiteral("email_auth_error"));
    return label ? label->text() : QString();
  }
  QString resendText() const { return find<QPushButton>(QStringLiteral("email_auth_resend"))->text(); }
  // Also true once the sheet is deleted, so a wait does not touch a dead widget. It is true before
  // a request starts as well, so waits pair it with a second condition.
  bool idle() const { return !sheet || !sheet->controller().state().busy; }

  bool russian = false;
  // Turns null when the widget is deleted, which is how a test sees that the sheet is really gone.
  QPointer<EmailAuthSheet> sheet;
  int authenticated = 0;
  // The check of the last code sent.
  std::optional<tovrin::Future<bool>> verification;
  // The outer optional is empty while the sheet is open. The inner one is empty when it was
  // dismissed, and holds true after a sign-in.
  std::optional<std::optional<bool>> result;
  std::optional<QCoro::Task<void>> runner;
};

TEST_F(EmailSheetTest, AddressShapeIsCheckedBeforeAnyRequest) {
  fake.on("POST", kCode, challenge("ch-1", 60));
  open();
  // In turn: nothing before the @, no dot in the domain, a dot right after the @, nothing after
  // the dot, no dot again, and no @ at all.
  for (const char* bad : {"@b.co", "a@bco", "a@.co", "a@b.", "a@bc", "plain"}) {
    SCOPED_TRACE(bad);
    sendCodeTo(QString::fromLatin1(bad));
    settle(1);
    EXPECT_EQ(errorText(), QStringLiteral("Enter a valid email address."));
  }
  EXPECT_TRUE(sent(kCode).empty());
  // One character in each part is enough to be accepted. The body is searched for the address with
  // its quotes, so spaces left around it would fail the check.
  sendCodeTo(QStringLiteral("  a@b.c "));
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_code_field")) != nullptr; }));
  EXPECT_NE(sent(kCode).front().body.find("\"a@b.c\""), std::string::npos);
  EXPECT_EQ(find<QLabel>(QStringLiteral("email_auth_text"))->text(), QStringLiteral("We sent a 4-digit code to a@b.c."));
}

// After a wrong code the user is still in the cells: typing corrects, Escape closes the sheet.
TEST_F(EmailSheetTest, WrongCodeKeepsTheFocusInTheCellsAndEscapeStillCloses) {
  fake.on("POST", kCode, challenge("ch-1", 0));
  fake.enqueue("POST", kVerify, errorAnswer(400, "EMAIL_CODE_INVALID"));
  open();
  sendCodeTo(QStringLiteral("ann@mail.test"));
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_code_field")) != nullptr; }));
  auto* field = find<EmailCodeField>(QStringLiteral("email_auth_code_field"));
  ASSERT_TRUE(settleUntil([&] { return field->hasFocus(); }));
  typeCode(QStringLiteral("1234"));
  ASSERT_TRUE(settleUntil([&] { return idle() && !errorText().isEmpty(); }));
  // Gives a late focus change time to happen, so the next check does not pass too early.
  settle(2);
  EXPECT_TRUE(field->hasFocus());
  QWidget* focused = QApplication::focusWidget();
  QTest::keyClick(focused != nullptr ? focused : static_cast<QWidget*>(nav.get()), Qt::Key_Escape);
  ASSERT_TRUE(settleUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(authenticated, 0);
}

// Dismissed while the service checks the code: the sheet shows nothing more, and its opener learns
// how the check ended, also when the sheet and its controller are gone before the answer.
TEST_F(EmailSheetTest, DismissedWhileTheCodeIsCheckedTellsTheOpenerHowTheCheckEnded) {
  struct Case {
    const char* name;
    FakeBackend::Answer answer;
    bool accepted;
  };
  // The rejected case runs first: the loop does not clear the stored token, so one left by the
  // accepted case would break the check that no token exists.
  const std::vector<Case> cases{{"rejected", errorAnswer(400, "EMAIL_CODE_INVALID"), false},
                                {"accepted", verified(true), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture outlives each round, so old values would satisfy the waits below at once.
    verification.reset();
    result.reset();
    FakeBackend::Answer late = c.answer;
    late.fault = FakeBackend::Fault::holdUntilReleased;
    fake.on("POST", kCode, challenge("ch-1", 0));
    fake.enqueue("POST", kVerify, late);
    open();
    sendCodeTo(QStringLiteral("ann@mail.test"));
    ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_code_field")) != nullptr; }));
    typeCode(QStringLiteral("1234"));
    ASSERT_TRUE(settleUntil([&] { return verification.has_value(); }));
    EXPECT_FALSE(verification->isReady());
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    ASSERT_TRUE(settleUntil([&] {
      // Delivers pending deleteLater() calls by hand, since ordinary event processing can leave
      // them queued.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return sheet.isNull();
    }));
    EXPECT_FALSE(verification->isReady());

    fake.releaseHeld();
    ASSERT_TRUE(settleUntil([&] { return verification->isReady(); }));
    EXPECT_EQ(verification->get(), c.accepted);
    EXPECT_EQ(tovrin::testsupport::waitTask(storage.readToken()).has_value(), c.accepted);
  }
}

TEST_F(EmailSheetTest, WrongExpiredAndRateLimitedCodesShowTheirTextsThenTheRightOneSignsIn) {
  for (const bool ru : {false, true}) {
    SCOPED_TRACE(ru ? "ru" : "en");
    authenticated = 0;
    fake.on("POST", kCode, challenge("ch-1", 0));
    // Queued answers are used up in order, so these must match the refusals listed in the loop
    // below, with the success last.
    fake.enqueue("POST", kVerify, errorAnswer(400, "EMAIL_CODE_INVALID"));
    fake.enqueue("POST", kVerify, errorAnswer(400, "EMAIL_AUTH_CHALLENGE_EXPIRED"));
    fake.enqueue("POST", kVerify, errorAnswer(429, "RATE_LIMITED"));
    fake.enqueue("POST", kVerify, verified(false));
    open(ru);
    sendCodeTo(QStringLiteral("ann@mail.test"));
    ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_code_field")) != nullptr; }));
    auto* field = find<EmailCodeField>(QStringLiteral("email_auth_code_field"));

    const QString fallback = ru ? QStringLiteral("Не удалось проверить код. Попробуйте снова.")
                                : QStringLiteral("Failed to verify the code. Please try again.");
    struct Refusal {
      const char* code;
      int status;
    };
    for (const Refusal r : {Refusal{"EMAIL_CODE_INVALID", 400}, Refusal{"EMAIL_AUTH_CHALLENGE_EXPIRED", 400},
                            Refusal{"RATE_LIMITED", 429}}) {
      SCOPED_TRACE(r.code);
      // The previous round ended with a backspace, leaving "123", so the field is emptied before
      // the full code is typed again.
      field->clear();
      typeCode(QStringLiteral("1234"));
      ASSERT_TRUE(settleUntil([&] { return idle() && !errorText().isEmpty(); }));
      const tovrin::MobileApiException error(QString::fromLatin1(r.code), QStringLiteral("refused"), r.status);
      EXPECT_EQ(errorText(), tovrin::localizeMobileApiError(ru, error, fallback));
      EXPECT_TRUE(field->errorLook());
      EXPECT_EQ(field->text(), QStringLiteral("1234")) << "the code stays for correction";
      QTest::keyClick(field, Qt::Key_Backspace);
      EXPECT_TRUE(errorText().isEmpty()) << "typing clears the error";
      EXPECT_FALSE(field->errorLook());
    }
    EXPECT_EQ(authenticated, 0);
    field->clear();
    typeCode(QStringLiteral("12a34"));  // the letter is refused
    ASSERT_TRUE(settleUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::optional<bool>(true));
    EXPECT_EQ(authenticated, 1);
    // The request log runs on across both languages. Each makes three refused checks and one
    // accepted, so the total is 4 after English and 8 after Russian.
    EXPECT_EQ(sent(kVerify).size(), ru ? 8u : 4u);
    EXPECT_NE(sent(kVerify).back().body.find("\"1234\""), std::string::npos);
    result.reset();
  }
}

TEST_F(EmailSheetTest, ResendCountsDownOnTheClockAndRestartsWithTheNewChallenge) {
  fake.enqueue("POST", kCode, challenge("ch-1", 3));
  fake.enqueue("POST", kCode, challenge("ch-2", 60));
  open();
  sendCodeTo(QStringLiteral("ann@mail.test"));
  ASSERT_TRUE(spinUntil([&] { return shown(QStringLiteral("email_auth_code_field")) != nullptr; }));
  auto* resend = find<QPushButton>(QStringLiteral("email_auth_resend"));
  EXPECT_EQ(resendText(), QStringLiteral("Send again in 3s"));
  EXPECT_FALSE(resend->isEnabled());
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(resendText(), QStringLiteral("Send again in 2s"));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(resendText(), QStringLiteral("Send again in 1s"));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(resendText(), QStringLiteral("Send again"));
  EXPECT_TRUE(resend->isEnabled());

  // Half a code, too short to be checked, shows that a new challenge empties the cells.
  typeCode(QStringLiteral("12"));
  QTest::mouseClick(resend, Qt::LeftButton);
  // Waiting for the new id matters, because idle() alone could hold before the resend has begun.
  ASSERT_TRUE(spinUntil([&] { return sheet->controller().state().challenge->challengeId == u"ch-2" && idle(); }));
  EXPECT_EQ(resendText(), QStringLiteral("Send again in 60s"));
  EXPECT_TRUE(find<EmailCodeField>(QStringLiteral("email_auth_code_field"))->text().isEmpty());
  EXPECT_EQ(sent(kCode).size(), 2u);

  // "Change email" goes back with the address kept and the countdown gone.
  click(QStringLiteral("email_auth_change_email"));
  EXPECT_TRUE(shown(QStringLiteral("email_auth_email_input")));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("email_auth_email_input"))->text(), QStringLiteral("ann@mail.test"));
  EXPECT_EQ(sheet->controller().state().resendCountdown, 0);
  EXPECT_TRUE(shown(QStringLiteral("email_auth_cancel")));
}

TEST_F(EmailSheetTest, NameStepSuggestsTheLocalPartAndAnEmptyNameClosesWithoutSaving) {
  fake.on("POST", kCode, challenge("ch-1", 0));
  fake.on("POST", kVerify, verified(true));
  open();
  sendCodeTo(QStringLiteral("ann.lee@mail.test"));
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_code_field")) != nullptr; }));
  typeCode(QStringLiteral("4321"));
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_name_input")) != nullptr; }));
  EXPECT_EQ(authenticated, 1) << "the opener learns of the sign-in before the name step";
  auto* name = find<QLineEdit>(QStringLiteral("email_auth_name_input"));
  EXPECT_EQ(name->text(), QStringLiteral("ann.lee"));
  name->clear();
  click(QStringLiteral("email_auth_primary"));
  ASSERT_TRUE(settleUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::optional<bool>(true));
  // Looks at the method because other requests may use the same path; only a PATCH would save a
  // name.
  for (const auto& r : sent(kMe)) EXPECT_NE(r.method, "PATCH");
}

// Which confirmed names reach the service: a name the address suggested is sent, or the account
// keeps no name; a name equal to the one the service holds is not sent again.
struct NameCase {
  const char* serviceName;  // the verification answer's display name, or none
  const char* typed;        // what the field holds at "Continue"; none keeps the suggestion
  const char* sentName;     // the name sent to the service, or none
};

class EmailNameStepTest : public EmailSheetTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(EmailNameStepTest, ConfirmedNameReachesTheServiceUnlessItHoldsIt) {
  const NameCase& c = GetParam();
  fake.on("POST", kCode, challenge("ch-1", 0));
  fake.on("POST", kVerify, verified(true, c.serviceName));
  open();
  sendCodeTo(QStringLiteral("ann.lee@mail.test"));
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_code_field")) != nullptr; }));
  typeCode(QStringLiteral("4321"));
  ASSERT_TRUE(settleUntil([&] { return shown(QStringLiteral("email_auth_name_input")) != nullptr; }));
  // A null entry leaves the field untouched, so the suggested text is what gets confirmed.
  if (c.typed) {
    auto* name = find<QLineEdit>(QStringLiteral("email_auth_name_input"));
    name->clear();
    QTest::keyClicks(name, QString::fromUtf8(c.typed));
  }
  click(QStringLiteral("email_auth_primary"));
  ASSERT_TRUE(settleUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, std::optional<bool>(true));
  std::vector<std::string> patches;
  for (const auto& r : sent(kMe)) {
    if (r.method == "PATCH") patches.push_back(r.body);
  }
  if (c.sentName) {
    // Stops the test here on a wrong count, so patches[0] below is never read from an empty
    // vector.
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(patches[0]).at("display_name"), c.sentName);
  } else {
    EXPECT_TRUE(patches.empty());
  }
}

// With no name held, the suggestion "ann.lee" or a typed "Ann" is sent. With "Ann Lee" held,
// confirming it unchanged or typing " Ann Lee " sends nothing, as the outer spaces do not count,
// while "Annie" differs and is sent.
INSTANTIATE_TEST_SUITE_P(Names, EmailNameStepTest,
                         ::testing::Values(NameCase{nullptr, nullptr, "ann.lee"},
                                           NameCase{nullptr, "Ann", "Ann"},
                                           NameCase{"Ann Lee", nullptr, nullptr},
                                           NameCase{"Ann Lee", " Ann Lee ", nullptr},
                                           NameCase{"Ann Lee", "Annie", "Annie"}));

}  // namespace
}  // namespace tovrin::logintest
