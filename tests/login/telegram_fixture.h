#pragma once

// The Telegram sign-in page and repository over the real auth repository and the loopback
// fake backend, on virtual time.

#include <memory>

#include "common/async/guarded.h"
#include "data/repository/telegram_auth_repository_impl.h"
#include "data/services/telegram_auth_deep_link_service.h"
#include "feature/login/widgets/telegram_auth_web_view_screen.h"
#include "login_fixture.h"

namespace tovrin::logintest {

inline constexpr char kGuestSessions[] = "/api/v1/auth/telegram/guest-sessions";
inline constexpr char kSession[] = "/api/v1/auth/telegram/guest-sessions/tg-1";
inline constexpr char kResolve[] = "/api/v1/auth/telegram/guest-sessions/tg-1/resolve-widget";
inline constexpr char kComplete[] = "/api/v1/auth/telegram/guest-sessions/tg-1/complete";

// A session answer of "tg-1"; `extra` is appended inside "data".
inline FakeBackend::Answer telegramSession(const std::string& status, const std::string& extra = "",
                                           const std::string& authUrl = "https://tg.example/auth?bot=1") {
  return FakeBackend::Answer::json(R"({"data":{"id":"tg-1","status":")" + status + R"(","auth_url":")" + authUrl +
                                   R"(","client_token":"ct-1")" + extra + "}}");
}

// The result of a pushed route, once it has one.
struct RouteOutcome {
  bool done = false;
  std::optional<bool> value;
};

inline QCoro::Task<void> captureRoute(Navigator& nav, QWidget* page, std::shared_ptr<RouteOutcome> out) {
  auto pushed = nav.push<bool>(page);
  out->value = co_await std::move(pushed);
  out->done = true;
}

class TelegramFixture : public LoginFixture {
 protected:
  TelegramFixture() { fake.on("POST", kGuestSessions, telegramSession("pending")); }
  // The page uses the repository and the link service: it goes first.
  ~TelegramFixture() override {
    page = nullptr;
    nav.reset();
  }

  void TearDown() override {
    if (nav) nav->setRoot(new QWidget);
    settle(2);
    // A cancelled poll ends after its request in flight.
    EXPECT_TRUE(spinUntil([&] { return telegram.activePolls() == 0; }));
    LoginFixture::TearDown();
  }

  tovrin::TelegramAuthDependencies telegramDeps(bool russian = false) {
    return tovrin::TelegramAuthDependencies{telegram, links, launcher, clock, russian};
  }

  // A navigator with a plain root page, and the Telegram page pushed over it.
  void openPage(bool russian = false) {
    nav = std::make_unique<Navigator>(ui);
    nav->resize(420, 860);
    nav->setRoot(new QWidget);
    nav->show();
    page = new tovrin::TelegramAuthWebViewScreen(telegramDeps(russian));
    outcome = std::make_shared<RouteOutcome>();
    tovrin::spawnGuarded(captureRoute(*nav, page, outcome), "test route");
    settle(2);
  }

  tovrin::TelegramAuthPhase phase() const { return page->controller().state().phase; }
  QString statusText() const { return find<QLabel>(QStringLiteral("telegram_auth_status"))->text(); }

  tovrin::TelegramAuthRepositoryImpl telegram{{api, repository, identity, firebase, clock, clock}};
  tovrin::TelegramAuthDeepLinkService links;
  tovrin::TelegramAuthWebViewScreen* page = nullptr;
  std::shared_ptr<RouteOutcome> outcome;
};

}  // namespace tovrin::logintest
