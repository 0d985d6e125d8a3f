// The account repositories hand the session wrapper a request that reaches back into them; the
// wrapper calls it again after it refreshed a refused session. A repository destroyed while the
// refresh is on its way must not be reached by that second call.
#include "data/repository/billing_repository.h"
#include "data/repository/mobile_banners_repository.h"
#include "data/repository/referral_repository.h"
#include "data/repository/subscription_repository_impl.h"
#include "kelvo/transport/qt_attempt_transport.h"

#include "session/auth_fixture.h"
#include "support/login_idle_auth.h"

using namespace tovrin;
using tovrin::testsupport::waitTask;

namespace {

// A session wrapper whose first call is refused and whose refresh the test holds; once the
// refresh is let go it runs the request again with the new token, as the real wrapper does.
class HeldRefreshAuth final : public testsupport::IdleAuthRepository {
 public:
  Completer<void> refresh;
  bool refreshing = false;
  // What the call after the refresh did: "ran", "owner gone" or "failed".
  std::optional<std::string> retried;
  Completer<void> finished;

 protected:
  QCoro::Task<void> runAuthorized(AuthorizedStep step, bool) override {
    try {
      co_await step(QStringLiteral("stale"));
    } catch (const MobileApiException&) {
      // Refused: the session is refreshed and the request runs again.
    }
    refreshing = true;
    co_await refresh.future();
    std::exception_ptr failure;
    try {
      co_await step(QStringLiteral("fresh"));
      retried = "ran";
    } catch (const OwnerGone&) {
      retried = "owner gone";
      failure = std::current_exception();
    } catch (...) {
      retried = "failed";
      failure = std::current_exception();
    }
    finished.complete();
    // As the real wrapper does: the request's failure is the call's.
    if (failure) std::rethrow_exception(failure);
  }
};

template <class T>
QCoro::Task<void> ignoringOutcome(QCoro::Task<T> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

QCoro::Task<void> whenDone(Future<void> done) { co_await done; }

class RequestAfterOwnerTest : public tovrin::sessiontest::AuthFixture {
 public:
  RequestAfterOwnerTest() {
    held.cachedProfile.id = QStringLiteral("acc-1");
    // Every account call is refused the first time.
    for (const char* path : {"/api/v1/me/mobile/banners", "/api/v1/me/subscriptions/plans", "/api/v1/me/referral",
                             "/api/v1/me/access/promo-redemptions"}) {
      fake.on("GET", path, tovrin::sessiontest::errorAnswer(401, "UNAUTHORIZED"));
    }
  }

  HeldRefreshAuth held;
  std::vector<QCoro::Task<void>> calls;
};

struct OwnerCase {
  const char* name;
  // Builds the repository over `held`, starts one account call into `calls` and hands the
  // repository over.
  std::function<std::shared_ptr<void>(RequestAfterOwnerTest&)> start;
};

const OwnerCase kCases[] = {
    {"banners",
     [](RequestAfterOwnerTest& t) {
       auto repo = std::make_shared<MobileBannersRepository>(MobileBannersRepository::Dependencies{
           t.held, *t.prefs.store, t.clock, t.fake.url(), [] { return QStringLiteral("ru"); },
           tovrin::sessiontest::noDeviceHeaders, [] { return false; },
           std::make_shared<kelvo::QtAttemptTransport>()});
       t.calls.push_back(ignoringOutcome<std::vector<MobileBanner>>(repo->fetchBanners(QStringLiteral("ru"))));
       return std::shared_ptr<void>(repo);
     }},
    {"billing",
     [](RequestAfterOwnerTest& t) {
       auto repo = std::make_shared<BillingRepositoryImpl>(t.api, t.held);
       t.calls.push_back(ignoringOutcome(repo->getPaidPlansData()));
       return std::shared_ptr<void>(repo);
     }},
    {"referral",
     [](RequestAfterOwnerTest& t) {
       auto repo = std::make_shared<ReferralRepositoryImpl>(
           t.api, t.held, [] { return ReferralFingerprint{0, 0, QStringLiteral("ru-RU")}; });
       t.calls.push_back(ignoringOutcome(repo->getReferral()));
       return std::shared_ptr<void>(repo);
     }},
    {"access",
     [](RequestAfterOwnerTest& t) {
       auto repo = std::make_shared<SubscriptionRepositoryImpl>(t.api, t.held, t.storage, t.clock);
       t.calls.push_back(ignoringOutcome(repo->getPromoRedemptions()));
       return std::shared_ptr<void>(repo);
     }},
};

TEST_F(RequestAfterOwnerTest, ARepositoryDestroyedDuringTheRefreshIsNotCalledAgain) {
  for (const OwnerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    held.refresh = Completer<void>();
    held.finished = Completer<void>();
    held.refreshing = false;
    held.retried.reset();

    std::shared_ptr<void> repository = c.start(*this);
    ASSERT_TRUE(spinUntil([&] { return held.refreshing; }));
    const std::size_t sentBefore = fake.requests().size();
    repository.reset();
    held.refresh.complete();
    waitTask(whenDone(held.finished.future()));
    EXPECT_EQ(held.retried, "owner gone");
    EXPECT_EQ(fake.requests().size(), sentBefore) << "nothing is sent for a repository that is gone";
  }
  for (auto& call : calls) waitTask(std::move(call));
}

}  // namespace
