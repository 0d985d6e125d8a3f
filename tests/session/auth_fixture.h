#pragma once

// An auth repository over real stores, the real API client and the loopback fake backend.

#include "common/analytics/platform_services.h"
#include "common/crypto/random.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository_impl.h"
#include "data/repository/subscription_access_state.h"
#include "data/repository/token_storage.h"
#include "common/diagnostics/diagnostic_event_sink.h"
#include "data/services/firebase_auth_service.h"
#include "kelvo/transport/qt_attempt_transport.h"
#include "platform/fake_device_info.h"

#include "session_fixtures.h"
#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/wait_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace tovrin::sessiontest {

using tovrin::testing::FakeBackend;

inline QCoro::Task<tovrin::kelvo::DeviceHeaderValues> noDeviceHeaders() {
  co_return tovrin::kelvo::DeviceHeaderValues{};
}

// {"data":{...}} of a device login or a refresh.
inline FakeBackend::Answer sessionAnswer(const std::string& token, const std::string& refresh = "",
                                         const std::string& expiresAt = "2099-01-01T00:00:00Z") {
  std::string body = R"({"data":{"token":")" + token + R"(","token_expires_at":")" + expiresAt + "\"";
  if (!refresh.empty()) body += R"(,"session_id":"sid-)" + token + R"(","refresh_token":")" + refresh + "\"";
  return FakeBackend::Answer::json(body + "}}");
}

inline FakeBackend::Answer errorAnswer(int status, const std::string& code) {
  return FakeBackend::Answer::json(R"({"error":{"code":")" + code + R"(","message":"refused"}})", status);
}

// An answer that arrives after about `delay`.
inline FakeBackend::Answer slow(FakeBackend::Answer answer, std::chrono::milliseconds delay = std::chrono::milliseconds(300)) {
  answer.fault = FakeBackend::Fault::slowBody;
  answer.slowChunks = 3;
  answer.slowInterval = delay / 3;
  return answer;
}

inline FakeBackend::Answer meAnswer(const std::string& extra = "") {
  return FakeBackend::Answer::json(R"({"data":{"id":"acc-1","status":"active")" + extra + "}}");
}

class AuthFixture : public ::testing::Test {
 public:
  static constexpr char kLogin[] = "/api/v1/auth/device/login";
  static constexpr char kRefresh[] = "/api/v1/auth/session/refresh";
  static constexpr char kMe[] = "/api/v1/me";
  static constexpr char kSessionLogout[] = "/api/v1/auth/session/logout";

  AuthFixture() {
    device.machineIdValue = QStringLiteral("machine-1");
    // A user who accepted the legal documents once: the automatic device login may run.
    prefs.store->setString(QString::fromLatin1(tovrin::TokenStorage::kLegalConsentKey), QStringLiteral("accepted"));
    fake.on("POST", "/api/v1/auth/session/logout", FakeBackend::Answer::json("", 204));
    fake.on("POST", "/api/v1/auth/logout", FakeBackend::Answer::json(R"({"data":{"logged_out":true}})"));
  }

  // Background work must end before the stores and the backend it uses go away.
  void TearDown() override { tovrin::testsupport::waitTask(repository.whenIdle()); }

  std::shared_ptr<tovrin::kelvo::KelvoClient> makeClient() {
    tovrin::kelvo::KelvoClientEnvironment environment;
    environment.deviceHeaders = noDeviceHeaders;
    environment.diagnostics = sinks;
    environment.makeTransport = [this](tovrin::kelvo::CertificateAcceptor acceptor) {
      return std::make_shared<tovrin::kelvo::QtAttemptTransport>(std::move(acceptor), QList<QSslCertificate>{},
                                                                 transportTime);
    };
    return std::make_shared<tovrin::kelvo::KelvoClient>(fake.url(), nullptr, [] { return false; }, environment);
  }

  // Requests to `path` so far.
  std::vector<FakeBackend::LoggedRequest> sent(const std::string& path) const {
    std::vector<FakeBackend::LoggedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // Spins the event loop until `done` or a generous real-time limit.
  template <class Pred>
  static bool spinUntil(Pred done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }

  // Runs posted work and lets virtual-time animations end (screens built over the repository).
  void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
      clock.advance(std::chrono::milliseconds(400));
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Moves virtual time by `step` until `done`.
  template <class Pred>
  bool settleUntil(Pred done, std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
    return spinUntil([&] {
      clock.advance(step);
      return done();
    });
  }

  // Stores a session directly, as an earlier run of the program would have.
  tovrin::StoredAuthSession storeSession(const QString& token, const QString& refresh = QString(),
                                         std::optional<tovrin::Instant> expiresAt = std::nullopt) {
    tovrin::StoredAuthSession s;
    s.accessToken = token;
    if (!refresh.isEmpty()) {
      s.sessionId = QStringLiteral("sid-") + token;
      s.refreshToken = refresh;
    }
    s.tokenExpiresAt = expiresAt.value_or(clock.now() + std::chrono::hours(1));
    const auto epoch = tovrin::testsupport::waitTask(storage.readAuthSessionEpoch());
    auto written = tovrin::testsupport::waitTask(storage.writeAuthSession(s, epoch));
    EXPECT_TRUE(written);
    tovrin::testsupport::waitTask(storage.finalizeAuthSession(written->epoch));
    return *written;
  }

  QCoro::Task<tovrin::kelvo::MeProfile> callMe() {
    return repository.withAuthorizedRequest([this](QString token) { return api.me(std::move(token)); });
  }

  std::shared_ptr<tovrin::DiagnosticSinkSlot> sinks = std::make_shared<tovrin::DiagnosticSinkSlot>();
  FakeBackend fake;
  tovrin::testing::ManualClock clock;
  // The wire's connect and receive time-outs, apart from `clock`: the loops that move `clock` while
  // the backend answers in real time never time a request out; a test that wants one moves this.
  // One for the process: a connection the client pooled may still be read after its test ended.
  static tovrin::testing::ManualClock& sharedTransportTime() {
    static tovrin::testing::ManualClock transport;
    return transport;
  }
  tovrin::testing::ManualClock& transportTime = sharedTransportTime();
  TempPreferences prefs;
  LostKeySecureStorage secure;
  tovrin::TokenStorage storage{*prefs.store, secure};
  tovrin::platform::FakeDeviceInfo device;
  tovrin::crypto::SecureRandom random;
  tovrin::DeviceIdentityService identity{device, storage, random, [] { return QStringLiteral("1.2.3"); }};
  tovrin::NoFirebaseAuthService firebase;
  tovrin::PushNotificationServiceImpl push;
  tovrin::SubscriptionAccessState accessState{*prefs.store};
  tovrin::DeviceIdentityAvailability availability;
  tovrin::MobileApiClient api{makeClient()};
  tovrin::AuthRepositoryImpl repository{{api, storage, identity, firebase, push, accessState, availability, clock,
                                         clock}};
};

}  // namespace tovrin::sessiontest
