// One sign-in road at a time: a road the user starts ends the road before it at its next wait,
// so an older road's answer never moves the screen on under the newer one.
#include "login_fixture.h"

#include "feature/login/login_controller.h"

using namespace tovrin;
using namespace tovrin::logintest;

namespace {

// The screen's side of the roads, answered by the test.
class ScriptedPresenter final : public LoginPresenter {
 public:
  Completer<std::optional<QString>> guestName;
  bool askedForName = false;
  int navigations = 0;

  bool isRussian() const override { return false; }
  QCoro::Task<bool> showLegalConsent(LoginLegalDocuments) override { co_return true; }
  QCoro::Task<std::optional<QString>> askGuestName(QString) override {
    askedForName = true;
    co_return co_await guestName.future();
  }
  QCoro::Task<std::optional<SoftUpdateAnswer>> askSoftUpdate(QString) override { co_return std::nullopt; }
  QCoro::Task<EmailSheetOutcome> runEmailSheet() override { co_return EmailSheetOutcome{}; }
  // The Telegram page signed the account in.
  QCoro::Task<bool> openTelegramSignIn() override { co_return true; }
  QCoro::Task<bool> openQrPairing() override { co_return false; }
  void showErrorSnackBar(const QString&) override {}
  void showSuccessSnackBar(const QString&) override {}
  void replaceWithNext(bool) override { ++navigations; }
};

class SignInRoadTest : public LoginFixture {};

// The Telegram road clears its busy flag before its access check, so the user may start another
// road while that check is on its way.
TEST_F(SignInRoadTest, TelegramAccessCheckLandingDuringANewerRoadDoesNotLeaveTheScreen) {
  storeSession(QStringLiteral("telegram-token"), QStringLiteral("telegram-refresh"));
  sources.fresh.active = true;
  Completer<void> wire;
  sources.refreshHeld = wire.future();
  ScriptedPresenter presenter;
  LoginController controller(deps(), presenter, LoginInputs{});

  controller.lifetimeScope().spawn(controller.startTelegramFlow(), "telegram road");
  ASSERT_TRUE(settleUntil([&] { return sources.refreshCalls == 1; }));
  ASSERT_FALSE(controller.state().anyBusy());

  controller.lifetimeScope().spawn(controller.continueAsGuest(), "guest road");
  ASSERT_TRUE(settleUntil([&] { return presenter.askedForName; }));
  wire.complete();
  settle();
  EXPECT_EQ(presenter.navigations, 0) << "the older road's answer came after the user chose another road";
  EXPECT_TRUE(controller.state().guestBusy);

  // The user closes the name sheet: nothing left runs, and the screen stays.
  presenter.guestName.complete(std::nullopt);
  settle();
  EXPECT_EQ(presenter.navigations, 0);
  EXPECT_FALSE(controller.state().anyBusy());
  EXPECT_FALSE(controller.state().navigated);
}

}  // namespace
