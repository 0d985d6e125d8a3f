#pragma once

#include "common/async/lifetime_scope.h"
#include <QHash>

#include <chrono>
#include <memory>

#include "data/repository/telegram_auth_repository.h"

namespace tovrin {

class AuthRepository;
class Clock;
class DeviceIdentityService;
class FirebaseAuthService;
class MobileApiClient;
class MobileApiException;
class Timers;

class TelegramAuthRepositoryImpl final : public TelegramAuthRepository {
 public:
  static constexpr std::chrono::seconds kPollInterval{1};
  // Transient failures in a row that polling rides out; the next one ends it.
  static constexpr int kMaxTransientPollFailures = 8;

  struct Dependencies {
    MobileApiClient& api;
    AuthRepository& auth;
    DeviceIdentityService& identity;
    FirebaseAuthService& firebase;
    Clock& clock;
    Timers& timers;
  };

  // Everything referenced must outlive the repository, and the repository its polls.
  explicit TelegramAuthRepositoryImpl(Dependencies deps) : deps_(deps) {}
  ~TelegramAuthRepositoryImpl() override;

  QCoro::Task<TelegramAuthSessionSnapshot> start(TelegramAuthIntent intent) override {
    return startScoped(std::move(intent));
  }
  Subscription poll(const QString& sessionId, TelegramAuthPollListener listener) override;
  QCoro::Task<TelegramAuthSessionSnapshot> resolveWidgetResult(QString sessionId, QString result) override {
    return resolveWidgetResultScoped(std::move(sessionId), std::move(result));
  }
  QCoro::Task<TelegramAuthCompleteResult> complete(QString sessionId) override {
    return completeScoped(std::move(sessionId));
  }

  // Poll loops still running (a cancelled one ends after its request in flight).
  int activePolls() const { return activePolls_; }
  bool hasSessionAccess(const QString& sessionId) const { return access_.contains(sessionId); }

  static bool isTransientPollingError(const MobileApiException& error);

 private:
  enum class SessionMode { guest, authorized };
  struct SessionAccess {
    SessionMode mode = SessionMode::guest;
    QString clientToken;
    // On the monotonic clock: after this the session cannot complete any more, so polling stops.
    std::optional<microseconds> deadline;
  };
  struct PollRun;

  ScopedTask<void> runPoll(std::shared_ptr<PollRun> run);
  ScopedTask<TelegramAuthSessionSnapshot> fetch(QString sessionId, SessionAccess access);
  std::optional<microseconds> deadlineOf(const TelegramAuthSessionSnapshot& snapshot) const;
  bool hasExpired(const SessionAccess& access) const;
  const SessionAccess& sessionAccessFor(const QString& sessionId) const;

  Dependencies deps_;
  QHash<QString, SessionAccess> access_;
  int activePolls_ = 0;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<TelegramAuthSessionSnapshot> startScoped(TelegramAuthIntent intent);
  ScopedTask<TelegramAuthSessionSnapshot> resolveWidgetResultScoped(QString sessionId, QString result);
  ScopedTask<TelegramAuthCompleteResult> completeScoped(QString sessionId);
  LifetimeScope lifetime_;
};

}  // namespace tovrin
