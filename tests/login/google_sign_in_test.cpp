/*
 * Drives a Google sign-in from opening a browser window to trading its tokens for an identity
 * token, using a fake window, a hand-moved clock and a fake backend. A test starts the sign-in
 * through run(), then lands a redirect, closes the window or moves the clock, and finish() pumps
 * Qt events until the outcome is stored. The order matters, because the nonce and the redirect
 * address are known only after open() has been called. The last test covers the texts made from
 * errors.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "common/async/future.h"
#include "common/crypto/random.h"
#include "data/services/google_sign_in_service_impl.h"
#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/wait_task.h"

namespace {

using tovrin::GoogleSignInServiceImpl;
using tovrin::SocialSignInFailure;
using tovrin::SocialSignInResult;
using tovrin::testing::FakeBackend;

constexpr char kExchange[] = "/v1/accounts:signInWithIdp";

class FakeWindow final : public tovrin::OAuthBrowserWindow {
 public:
  tovrin::Future<std::optional<QUrl>> open(const QUrl& url, const QUrl& redirect, QSize size) override {
    // A completer delivers a single answer, so each open() starts a new one; otherwise the second
    // sign-in of a looping test would meet the first one's answer.
    pending = tovrin::Completer<std::optional<QUrl>>();
    opened = url;
    redirectUrl = redirect;
    openedSize = size;
    return pending.future();
  }
  void close() override {
    ++closes;
    pending.complete(std::nullopt);
  }
  QString nonce() const { return QUrlQuery(opened).queryItemValue(QStringLiteral("nonce")); }
  void land(const QString& fragment) { pending.complete(QUrl(redirectUrl.toString() + u'#' + fragment)); }

  tovrin::Completer<std::optional<QUrl>> pending;
  QUrl opened;
  QUrl redirectUrl;
  QSize openedSize;
  int closes = 0;
};

// Joins three dot-separated parts, of which the middle one is base64url JSON without '=' padding,
// as JWTs require. The nonce is pasted in unescaped, so it must hold no quotes or backslashes.
QString idTokenWithNonce(const QString& nonce) {
  const QByteArray payload = QByteArray(R"({"sub":"1","nonce":")") + nonce.toLatin1() + "\"}";
  return QStringLiteral("eyJhbGciOiJSUzI1NiJ9.") +
         QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
         QStringLiteral(".sig");
}

struct Outcome {
  // The outer optional is empty until the task returns and stays empty if it throws; the inner one
  // is empty when the sign-in was cancelled.
  std::optional<std::optional<SocialSignInResult>> result;
  std::optional<SocialSignInFailure> failure;
  bool done = false;
};

// A QCoro task starts at once, so when run() returns the sign-in has gone as far as its first real
// wait and the window's address can be read. out must outlive the coroutine. Only
// SocialSignInFailure is caught: after another exception done stays false and finish() fails at
// its time limit.
QCoro::Task<void> run(QCoro::Task<std::optional<SocialSignInResult>> task, Outcome* out) {
  try {
    out->result = co_await std::move(task);
  } catch (const SocialSignInFailure& f) {
    out->failure = f;
  }
  out->done = true;
}

class GoogleSignInTest : public ::testing::Test {
 protected:
  static tovrin::GoogleSignInSettings settings(QUrl exchange) {
    return {QStringLiteral("client-1"), QUrl(QStringLiteral("https://auth.test/__/auth/handler")), QStringLiteral("key-1"),
            QUrl(QStringLiteral("https://accounts.test/o/oauth2/v2/auth")), std::move(exchange)};
  }
  GoogleSignInServiceImpl make(QUrl exchange) {
    return GoogleSignInServiceImpl(settings(std::move(exchange)), window, clock, random);
  }
  QUrl exchangeUrl() const { return QUrl(fake.url(QString::fromLatin1(kExchange))); }

  // Waits up to 10 seconds of real time, which the manual clock doesn't affect. A failed ASSERT
  // here leaves only finish(), so the calling test goes on to its own checks.
  void finish(Outcome& out) {
    QElapsedTimer waited;
    waited.start();
    while (!out.done && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(out.done);
  }

  FakeBackend fake;
  FakeWindow window;
  tovrin::testing::ManualClock clock;
  tovrin::crypto::SecureRandom random;
};

TEST_F(GoogleSignInTest, TokensAreTradedForAnIdentityTokenWithTheFullNameAsFallback) {
  // The blank display name counts as missing, so the full name is used, and both it and the token
  // are expected without their outer spaces.
  fake.on("POST", kExchange,
          FakeBackend::Answer::json(R"({"idToken":" fb-token ","displayName":"  ","fullName":" Ann Lee "})"));
  auto service = make(exchangeUrl());
  Outcome out;
  auto task = run(service.signInWithGoogle(), &out);
  const QUrlQuery query(window.opened);
  EXPECT_EQ(window.openedSize, QSize(960, 820));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("response_type"), QUrl::FullyDecoded), QStringLiteral("token id_token"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("immediate")), QStringLiteral("false"));
  EXPECT_EQ(window.nonce().size(), 32);
  window.land(QStringLiteral("access_token=acc&id_token=") + idTokenWithNonce(window.nonce()));
  finish(out);
  ASSERT_FALSE(out.failure) << out.failure->message().toStdString();
  ASSERT_TRUE(out.result && *out.result);
  EXPECT_EQ((*out.result)->firebaseIdToken, QStringLiteral("fb-token"));
  EXPECT_EQ((*out.result)->displayName, QStringLiteral("Ann Lee"));
  // The Google token is handed out only on the fallback path, so it is absent after a successful
  // trade.
  EXPECT_FALSE((*out.result)->googleIdToken);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "key=key-1");
  const auto body = nlohmann::ordered_json::parse(requests[0].body);
  const std::string post = body["postBody"].get<std::string>();
  EXPECT_EQ(post.rfind("id_token=", 0), 0u);
  EXPECT_NE(post.find("&access_token=acc&providerId=google.com"), std::string::npos);
  EXPECT_EQ(body["requestUri"], "http://localhost");
}

TEST_F(GoogleSignInTest, ClosedWindowOrEmptyRedirectIsACancellation) {
  auto service = make(exchangeUrl());
  for (const bool closeIt : {true, false}) {
    Outcome out;
    auto task = run(service.signInWithGoogle(), &out);
    if (closeIt) {
      window.close();
    } else {
      window.land(QStringLiteral("state=x"));
    }
    finish(out);
    EXPECT_FALSE(out.failure);
    ASSERT_TRUE(out.result);
    EXPECT_FALSE(*out.result);
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(GoogleSignInTest, TimeOutClosesTheWindowAndFailsWithItsCode) {
  auto service = make(exchangeUrl());
  Outcome out;
  auto task = run(service.signInWithGoogle(), &out);
  // The limit is 25 seconds: at 24 the sign-in is still waiting, and 24 + 1 reaches it. Events are
  // processed in between so that a time-out firing early would show up.
  clock.advance(std::chrono::seconds(24));
  QCoreApplication::processEvents();
  EXPECT_FALSE(out.done);
  clock.advance(std::chrono::seconds(1));
  finish(out);
  ASSERT_TRUE(out.failure);
  // close() completes the window's future with no address, which elsewhere means a cancellation,
  // so the service has to report the time-out in spite of that answer.
  EXPECT_EQ(out.failure->code(), QStringLiteral("google-sign-in-timeout"));
  EXPECT_EQ(window.closes, 1);
}

TEST_F(GoogleSignInTest, AnIdTokenForAnotherNonceIsRefusedBeforeAnyExchange) {
  auto service = make(exchangeUrl());
  Outcome out;
  auto task = run(service.signInWithGoogle(), &out);
  window.land(QStringLiteral("id_token=") + idTokenWithNonce(QStringLiteral("someone-elses-nonce")));
  finish(out);
  ASSERT_TRUE(out.failure);
  EXPECT_EQ(out.failure->code(), QStringLiteral("google-nonce-mismatch"));
  EXPECT_TRUE(fake.requests().empty());
}

// An exchange that can't be reached, or that answers with a web page, falls back to the Google id
// token if there is one. A real refusal, or an answer without a token, is a failure even though a
// Google token is at hand.
TEST_F(GoogleSignInTest, ExchangeOutcomesDecideBetweenFallbackAndFailure) {
  struct Case {
    const char* name;
    std::optional<FakeBackend::Answer> answer;  // none: the exchange is unreachable
    bool withIdToken;
    // An empty string means that a failure is expected but its wording isn't checked, as in the
    // unreachable case without an id token.
    std::optional<QString> failureMessage;  // none: falls back to the Google id token
  };
  const Case cases[] = {
      {"unreachable", std::nullopt, true, std::nullopt},
      {"captive portal page", FakeBackend::Answer::json("<!DOCTYPE html><html>login</html>", 200), true, std::nullopt},
      {"unreachable without id token", std::nullopt, false, QString()},
      {"refused", FakeBackend::Answer::json(R"({"error":{"message":"INVALID_IDP_RESPONSE"}})", 400), true,
       QStringLiteral("INVALID_IDP_RESPONSE")},
      {"refused without message", FakeBackend::Answer::json("{}", 502), true,
       QStringLiteral("Firebase Auth exchange failed (502).")},
      {"no id token", FakeBackend::Answer::json("", 200), true, QStringLiteral("Firebase Auth exchange returned no idToken.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) fake.on("POST", kExchange, *c.answer);
    auto service = make(c.answer ? exchangeUrl()
                                 : QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                                            .arg(FakeBackend::refusingPort())
                                            .arg(QString::fromLatin1(kExchange))));
    Outcome out;
    auto task = run(service.signInWithGoogle(), &out);
    const QString idToken = idTokenWithNonce(window.nonce());
    window.land(c.withIdToken ? QStringLiteral("access_token=acc&id_token=") + idToken : QStringLiteral("access_token=acc"));
    finish(out);
    if (!c.failureMessage) {
      ASSERT_FALSE(out.failure) << out.failure->message().toStdString();
      ASSERT_TRUE(out.result && *out.result);
      EXPECT_EQ((*out.result)->googleIdToken, idToken);
      EXPECT_FALSE((*out.result)->firebaseIdToken);
      continue;
    }
    ASSERT_TRUE(out.failure);
    EXPECT_FALSE(out.failure->code());
    if (!c.failureMessage->isEmpty()) {
      EXPECT_EQ(out.failure->message(), *c.failureMessage);
    }
  }
}

// The service going mid sign-in ends the sign-in there, as a cancellation and not a failure;
// a redirect or an answer arriving afterwards finds nothing to resume.
TEST_F(GoogleSignInTest, ServiceDestroyedMidSignInCancelsTheCaller) {
  fake.on("POST", kExchange, FakeBackend::Answer::json(R"({"idToken":"fb"})", 200));
  for (const bool landed : {false, true}) {
    SCOPED_TRACE(landed ? "exchange on the wire" : "browser window open");
    auto service = std::make_unique<GoogleSignInServiceImpl>(settings(exchangeUrl()), window, clock, random);
    // run() would let CancelledException escape and never set done, so the outcome is taken from a
    // future, whose get() rethrows it.
    const auto answer = tovrin::toFuture(service->signInWithGoogle());
    if (landed) window.land(QStringLiteral("access_token=acc&id_token=") + idTokenWithNonce(window.nonce()));
    service.reset();
    // No events are processed after reset(), so the caller has to be released by the destruction
    // itself.
    ASSERT_TRUE(answer.isReady());
    EXPECT_THROW(answer.get(), tovrin::CancelledException);
    if (!landed) window.land(QStringLiteral("access_token=acc"));
    // 30 seconds is past the 25-second limit, so a timer that outlived the service would close the
    // window and raise closes above 0.
    clock.advance(std::chrono::seconds(30));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.closes, 0);
  }
}

TEST(SocialSignInTexts, CodesAndAnalyticsTextsAreCleaned) {
  const QString fallback = QStringLiteral("Sign-in failed. Please try again.");
  // Each failure carries the message m, which must not turn up in the text; only the code picks
  // the words added to the fallback.
  auto text = [&fallback](std::optional<QString> code, bool russian = false) {
    return tovrin::socialSignInErrorText(
        fallback, std::make_exception_ptr(SocialSignInFailure(QStringLiteral("google"), code, QStringLiteral("m"))),
        russian);
  };
  struct Case {
    std::optional<QString> code;
    bool russian;
    QString expected;
  };
  // A code reads as what it means, or not at all: never as the code.
  for (const Case& c : std::vector<Case>{
           {QStringLiteral("google-sign-in-timeout"), false, fallback + " (the sign-in window was open too long)"},
           {QStringLiteral("google-sign-in-timeout"), true, fallback + " (окно входа было открыто слишком долго)"},
           {QStringLiteral("NETWORK-REQUEST-FAILED"), false, fallback + " (no connection to the sign-in service)"},
           {QStringLiteral("google-nonce-mismatch"), false, fallback},
           {QStringLiteral("missing-identity-token"), false, fallback},
           {std::nullopt, false, fallback},
           {QStringLiteral("has space"), false, fallback},
           {QString(49, u'a'), false, fallback}}) {
    EXPECT_EQ(text(c.code, c.russian), c.expected) << c.code.value_or(QStringLiteral("(none)")).toStdString();
  }
  // No compiler type name reaches the user.
  EXPECT_EQ(tovrin::socialSignInErrorText(fallback, std::make_exception_ptr(std::runtime_error("x")), false), fallback);
  EXPECT_TRUE(tovrin::socialSignInUnavailable(std::make_exception_ptr(
      SocialSignInFailure(QStringLiteral("google"), QStringLiteral("google-sign-in-unavailable"), {}))));
  EXPECT_FALSE(tovrin::socialSignInUnavailable(std::make_exception_ptr(
      SocialSignInFailure(QStringLiteral("google"), QStringLiteral("google-sign-in-timeout"), {}))));
  // Tags go, runs of spaces and line breaks become one space, and the ends are trimmed. A text of
  // 121 characters is kept whole, and one with nothing left after cleaning gives no value.
  EXPECT_EQ(tovrin::sanitizeForAnalytics(QStringLiteral("<b>Bad</b>\n\n  request ")), QStringLiteral("Bad request"));
  EXPECT_EQ(tovrin::sanitizeForAnalytics(QString(121, u'x'))->size(), 121);
  EXPECT_FALSE(tovrin::sanitizeForAnalytics(QStringLiteral(" <br> ")));
}

}  // namespace
