/*
 * Drives the bootstrap service against a scripted API, a scripted mirror, a manual clock and a
 * real preferences file. A refresh asks the API with the remembered ETag; a changed document goes
 * to the store, the endpoint pool and the alias listeners. When the API cannot be reached, a
 * signed mirror document may step in, depending on its version and on whether a document is
 * already held. The tests read the outcome from the pool, the store and the recorded calls, and a
 * second service over the same store stands in for a restart.
 */
#include "kelvo/bootstrap/bootstrap_service.h"

#include "kelvo/kelvo_exception.h"
#include "support/manual_clock.h"
#include "support/mirror_signer.h"
#include "support/wait_task.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>

namespace tovrin::kelvo {
namespace {

using tovrin::testsupport::MirrorSigner;
using tovrin::testsupport::waitTask;

Json apiDoc(const std::string& host, Json aliases = Json::object()) {
  return Json{{"api", {"https://" + host + "/api/v1"}}, {"aliases", std::move(aliases)}};
}

// Leaves the not-modified flag at its default; the tests that need a 304 build their result by
// hand.
api::BootstrapFetchResult ok(Json body, std::optional<QString> etag = {}) {
  api::BootstrapFetchResult r;
  r.data = std::move(body);
  r.etag = std::move(etag);
  return r;
}

// A scripted GET "/bootstrap": answers (or failures) in order; an answer may be held back.
struct FakeFetch {
  std::deque<std::function<api::BootstrapFetchResult()>> script;
  std::vector<std::optional<QString>> sentEtags;
  std::optional<Completer<void>> gate;

  // The ETag is recorded before anything can wait or fail, so the length of sentEtags counts
  // started fetches, including held and failed ones. It is taken by value because the coroutine
  // may outlive the caller's argument while it waits at the gate.
  QCoro::Task<api::BootstrapFetchResult> operator()(std::optional<QString> etag) {
    sentEtags.push_back(etag);
    if (gate) co_await gate->future();
    // An empty script plays an unreachable API, so a test that wants the mirror fallback simply
    // queues nothing.
    if (script.empty()) throw KelvoException(QStringLiteral("NETWORK"), QStringLiteral("unreachable"));
    // The step leaves the queue before it runs, so it is used up even if it throws.
    auto next = std::move(script.front());
    script.pop_front();
    co_return next();
  }
};

class BootstrapServiceTest : public ::testing::Test {
 protected:
  BootstrapServiceTest()
      : signer_(QStringLiteral("0badc0de")),
        pool_(std::make_shared<ApiEndpointPool>(std::vector<QString>{QStringLiteral("https://c.example.com/api/v1")},
                                                std::vector<PinnedApiOrigin>{})) {
    prefs_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("prefs.json")));
  }

  // Services made in one test share the pool, store, script and clock, so a second one finds what
  // the first left behind. The callbacks capture the fixture, so a service must not outlive it.
  std::unique_ptr<BootstrapService> makeService() {
    return std::make_unique<BootstrapService>(BootstrapService::Dependencies{
        .pool = pool_,
        .fetch = [this](std::optional<QString> etag) { return fetch_(std::move(etag)); },
        .fetchMirror = [this](QString url) { return mirror(std::move(url)); },
        .mirrorUrls = {QStringLiteral("https://mirror.example.com/b/c/v1.json")},
        .verifier = SignedBootstrapVerifier({{signer_.keyId(), signer_.publicKey()}}, clock_),
        .mirrorHandOff = [this](SignedBootstrap doc) { return handOff(std::move(doc)); },
        .clock = clock_,
        .preferences = *prefs_,
    });
  }

  QCoro::Task<Json> mirror(QString) {
    // Counted before the failure below, so a mirror that is down still shows as asked.
    ++mirrorFetches_;
    if (!mirrorBody_) throw std::runtime_error("mirror down");
    co_return *mirrorBody_;
  }
  QCoro::Task<void> handOff(SignedBootstrap doc) {
    handedVersions_.push_back(doc.version);
    co_return;
  }

  // The expiry is an hour past the clock's current time, so the document is valid when made. It is
  // signed with the key that makeService gives to the verifier.
  Json signedMirror(std::int64_t version, const std::string& host) {
    Json payload = apiDoc(host, {{"a.example.com", "b.example.com"}});
    payload["schema"] = 1;
    payload["version"] = version;
    payload["expires_at"] = (clock_.now() + std::chrono::hours(1)).toIso8601().toStdString();
    return signer_.envelope(payload);
  }

  bool refresh(BootstrapService& s, bool force = false) { return waitTask(awaitFuture(s.refresh(force))); }
  // Wraps the future in a task, which is the form waitTask runs. The future is passed by value so
  // that the coroutine frame keeps it while waiting.
  static QCoro::Task<bool> awaitFuture(Future<bool> f) { co_return co_await f; }
  static QCoro::Task<void> awaitLoad(Future<void> f) { co_await f; }

  // Declared first, and so destroyed last: the folder is there before the store opens its file and
  // until the store is gone.
  QTemporaryDir dir_;
  testing::ManualClock clock_;
  MirrorSigner signer_;
  std::shared_ptr<ApiEndpointPool> pool_;
  std::unique_ptr<PreferencesStore> prefs_;
  FakeFetch fetch_;
  std::optional<Json> mirrorBody_;
  int mirrorFetches_ = 0;
  std::vector<std::int64_t> handedVersions_;
};

TEST_F(BootstrapServiceTest, TakesANewDocumentAndRemembersItWithItsEtag) {
  auto service = makeService();
  int aliasNotices = 0;
  auto sub = service->listenAliases([&](const auto&) { ++aliasNotices; });
  fetch_.script.push_back([] { return ok(apiDoc("n.example.com", {{"x.example.com", "y.example.com"}}), "\"e1\""); });
  // The refreshes here are forced, because the clock stands still and the second would otherwise
  // fall within the waiting time after the first. True means that something changed.
  EXPECT_TRUE(refresh(*service, true));
  EXPECT_EQ(fetch_.sentEtags.back(), std::nullopt);  // no document yet: no If-None-Match
  EXPECT_EQ(pool_->remoteEndpoints(), std::vector<QString>{QStringLiteral("https://n.example.com/api/v1")});
  EXPECT_EQ(service->aliases().at(QStringLiteral("x.example.com")), QStringLiteral("y.example.com"));
  EXPECT_EQ(prefs_->getString(BootstrapService::kEtagKey), QStringLiteral("\"e1\""));
  EXPECT_EQ(aliasNotices, 1);

  // The same document again: stored copy and ETag rewritten, pool and listeners left alone.
  fetch_.script.push_back([] { return ok(apiDoc("n.example.com", {{"x.example.com", "y.example.com"}}), "\"e2\""); });
  // The fetch succeeded but brought the same content, which counts as no change.
  EXPECT_FALSE(refresh(*service, true));
  EXPECT_EQ(fetch_.sentEtags.back(), QStringLiteral("\"e1\""));
  EXPECT_EQ(prefs_->getString(BootstrapService::kEtagKey), QStringLiteral("\"e2\""));
  EXPECT_EQ(aliasNotices, 1);

  // A fresh service loads it from the store and applies it to the pool again.
  pool_->updateRemote({}, {});
  // The pool was emptied just before, so the endpoint checked below can only have come from the
  // stored document.
  auto restarted = makeService();
  waitTask(awaitLoad(restarted->load()));
  EXPECT_EQ(pool_->remoteEndpoints(), std::vector<QString>{QStringLiteral("https://n.example.com/api/v1")});
  EXPECT_EQ(restarted->etag(), QStringLiteral("\"e2\""));
}

TEST_F(BootstrapServiceTest, UnforcedRefreshesRespectTheAttemptAndSuccessWindows) {
  auto service = makeService();
  // An unusable document: no mirror, and only the 30 s attempt window applies.
  fetch_.script.push_back([] { return ok(Json{{"api", {"https://10.0.0.1/api/v1"}}}); });
  // An answer did arrive, so this is not an unreachable API: the refresh reports no change and
  // leaves the mirror alone.
  EXPECT_FALSE(refresh(*service));
  EXPECT_EQ(mirrorFetches_, 0);
  clock_.advance(std::chrono::seconds(29));
  EXPECT_FALSE(refresh(*service));
  EXPECT_EQ(fetch_.sentEtags.size(), 1u);

  // This makes 31 seconds since the first attempt, just past the 30, so the next call goes out.
  clock_.advance(std::chrono::seconds(2));
  fetch_.script.push_back([] {
    api::BootstrapFetchResult r;
    r.notModified = true;
    return r;
  });
  EXPECT_FALSE(refresh(*service));
  EXPECT_EQ(fetch_.sentEtags.size(), 2u);
  // 304 is a success: nothing for 600 s.
  clock_.advance(std::chrono::seconds(599));
  EXPECT_FALSE(refresh(*service));
  EXPECT_EQ(fetch_.sentEtags.size(), 2u);
  // Counted from the 304, this makes 601 seconds, just past the 600.
  clock_.advance(std::chrono::seconds(2));
  fetch_.script.push_back([] { return ok(apiDoc("n.example.com")); });
  EXPECT_TRUE(refresh(*service));
  EXPECT_EQ(fetch_.sentEtags.size(), 3u);

  // A clock moved back makes the windows count as passed.
  clock_.setNow(clock_.now() - std::chrono::hours(1));
  fetch_.script.push_back([] { return ok(apiDoc("n.example.com")); });
  // The time since the last success is now minus one hour. Taken as still inside the window, it
  // would block refreshes until the clock caught up. The fetch count is what matters here, so the
  // result is ignored.
  refresh(*service);
  EXPECT_EQ(fetch_.sentEtags.size(), 4u);
}

TEST_F(BootstrapServiceTest, ConcurrentCallsShareOneRefresh) {
  auto service = makeService();
  fetch_.gate.emplace();
  fetch_.script.push_back([] { return ok(apiDoc("n.example.com")); });
  Future<bool> first = service->refresh(false);
  Future<bool> second = service->refresh(false);
  // Even a forced call joins the refresh that is under way instead of starting a second fetch.
  Future<bool> forced = service->refresh(true);
  EXPECT_FALSE(first.isReady());
  // Completing the gate resumes the waiting coroutine on the spot; the next line expects the three
  // futures to be ready without an event loop running in between.
  fetch_.gate->complete();
  EXPECT_TRUE(first.isReady() && second.isReady() && forced.isReady());
  EXPECT_TRUE(first.get() && second.get() && forced.get());
  EXPECT_EQ(fetch_.sentEtags.size(), 1u);
}

TEST_F(BootstrapServiceTest, MirrorFallbackFollowsTheStoredVersion) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> storedVersion;
    bool documentLoaded;
    std::int64_t mirrorVersion;
    bool applied;
    std::int64_t versionAfter;
  };
  // With a document loaded, the mirror must be strictly newer than the stored version. Without one
  // an older mirror is better than nothing, but the stored version stays at the higher number: 9
  // stored and 5 taken leaves 9.
  const Case cases[] = {
      {"newer than stored", 4, true, 5, true, 5},
      {"same as stored, document loaded", 5, true, 5, false, 5},
      {"older than stored, document loaded", 6, true, 5, false, 6},
      {"same as stored, nothing loaded", 5, false, 5, true, 5},
      {"older than stored, nothing loaded: version does not go down", 9, false, 5, true, 9},
      {"first mirror ever", std::nullopt, false, 1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole table, so the store and the pool are reset for each row.
    // The service is made afterwards and thus starts from what the row stored.
    prefs_->clear();
    pool_->updateRemote({}, {});
    if (c.storedVersion) prefs_->setInt(BootstrapService::kMirrorVersionKey, *c.storedVersion);
    if (c.documentLoaded) prefs_->setString(BootstrapService::kDocumentKey, QString::fromStdString(json::dump(apiDoc("old.example.com"))));
    prefs_->setString(BootstrapService::kEtagKey, QStringLiteral("\"old\""));
    auto service = makeService();
    mirrorBody_ = signedMirror(c.mirrorVersion, "m.example.com");
    handedVersions_.clear();

    EXPECT_EQ(refresh(*service, true), c.applied);  // the fetch script is empty: the API is unreachable
    EXPECT_EQ(prefs_->getInt(BootstrapService::kMirrorVersionKey), c.versionAfter);
    if (c.applied) {
      EXPECT_EQ(handedVersions_, std::vector<std::int64_t>{c.mirrorVersion});
      EXPECT_EQ(pool_->remoteEndpoints(), std::vector<QString>{QStringLiteral("https://m.example.com/api/v1")});
      // The ETag described the API document that the mirror has replaced. Sending it could bring a
      // 304 for a document no longer held.
      EXPECT_FALSE(prefs_->contains(BootstrapService::kEtagKey));
      // The next API fetch goes without If-None-Match.
      fetch_.script.push_back([] {
        api::BootstrapFetchResult r;
        r.notModified = true;
        return r;
      });
      // This also uses up the queued step, so the next row again finds an empty script and an
      // unreachable API.
      refresh(*service, true);
      EXPECT_EQ(fetch_.sentEtags.back(), std::nullopt);
    } else {
      EXPECT_TRUE(handedVersions_.empty());
    }
  }
}

TEST_F(BootstrapServiceTest, UnusableMirrorsChangeNothing) {
  prefs_->setString(BootstrapService::kDocumentKey, QString::fromStdString(json::dump(apiDoc("old.example.com"))));
  auto service = makeService();
  MirrorSigner stranger(signer_.keyId());
  Json forged = signedMirror(7, "evil.example.com");
  // The envelope keeps a known key id and a well-formed signature, but that signature comes from
  // another key and covers another text.
  forged["sig"] = stranger.envelope(QByteArray("x"))["sig"];
  // In turn: the mirror is down, the envelope is forged, and the body is text instead of an
  // envelope.
  for (const std::optional<Json>& body : {std::optional<Json>{}, std::optional<Json>{forged},
                                          std::optional<Json>{Json("<html>")}}) {
    mirrorBody_ = body;
    EXPECT_FALSE(refresh(*service, true));
  }
  // The refresh had put the stored document into the pool, and the three failures must leave it
  // there.
  EXPECT_EQ(pool_->remoteEndpoints(), std::vector<QString>{QStringLiteral("https://old.example.com/api/v1")});
  EXPECT_FALSE(prefs_->contains(BootstrapService::kMirrorVersionKey));
}

TEST_F(BootstrapServiceTest, LoadDropsAnUnusableStoredDocumentButKeepsUnreadableText) {
  prefs_->setString(BootstrapService::kDocumentKey, QStringLiteral(R"({"api":["https://10.0.0.1/api/v1"]})"));
  prefs_->setString(BootstrapService::kEtagKey, QStringLiteral("\"e\""));
  auto service = makeService();
  // The returned future is not awaited, so the checks below rely on load() having finished by the
  // time it returns.
  service->load();
  // The text is readable JSON but holds no usable URL. It goes together with its ETag, since a 304
  // answer to that ETag would confirm a document the service cannot use.
  EXPECT_FALSE(prefs_->contains(BootstrapService::kDocumentKey));
  EXPECT_FALSE(prefs_->contains(BootstrapService::kEtagKey));

  prefs_->setString(BootstrapService::kDocumentKey, QStringLiteral("{not json"));
  auto second = makeService();
  second->load();
  // Text that does not parse stays in the store, yet the service has no current document.
  EXPECT_TRUE(prefs_->contains(BootstrapService::kDocumentKey));
  EXPECT_FALSE(second->current());
}

}  // namespace
}  // namespace tovrin::kelvo
