/*
 * Opens a Telegram sign-in session on the backend, watches it until it ends and turns a completed
 * one into the app's signed-in session. Starting a session stores its client token and deadline in
 * access_, keyed by session id; polling, widget resolution and completion all look up that entry,
 * so a session without one cannot be used. A poll is a coroutine sharing a PollRun with the
 * Subscription handed to the caller, which is how cancelling reaches a loop that sleeps or waits
 * for an answer. Completion removes the entry, and that also ends a poll still running for the
 * same id.
 */
#include "data/repository/telegram_auth_repository_impl.h"

#include <stdexcept>

#include "common/async/future.h"
#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "common/time/clock.h"
#include "data/remote/mobile_api_client.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/auth_repository.h"
#include "data/services/device_identity_service.h"
#include "data/services/firebase_auth_service.h"
#include "kelvo/models/signin_models.h"

namespace tovrin {

using text::trim;
using text::trimmedOrNone;

namespace {

constexpr char kStatusCompleted[] = "completed";
constexpr char kStatusExpired[] = "expired";

// Blank or malformed text gives no URL instead of an error, so a snapshot can still be built from
// it. Strict mode makes QUrl reject bad characters where its default mode would repair them.
std::optional<QUrl> parseAuthUrl(const std::optional<QString>& text) {
  const auto trimmed = trimmedOrNone(text);
  if (!trimmed) return std::nullopt;
  QUrl url(*trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.isEmpty()) return std::nullopt;
  return url;
}

}  // namespace

QString telegramAuthIntentWire(TelegramAuthIntent) { return QStringLiteral("signin"); }

// The id and status are trimmed because they are later compared exactly: the id as the key into
// access_, the status in isTerminal(), where "completed " with a trailing space would not count as
// an end.
TelegramAuthSessionSnapshot TelegramAuthSessionSnapshot::fromData(const kelvo::TelegramAuthSessionData& data) {
  TelegramAuthSessionSnapshot s;
  s.sessionId = trim(data.id);
  s.status = trim(data.status);
  s.authUrl = parseAuthUrl(data.authUrl);
  s.clientToken = trimmedOrNone(data.clientToken);
  if (data.expiresAt) s.expiresAt = Instant::parseIso8601(*data.expiresAt, Instant::NoZone::Utc);
  s.answeredAt = data.answeredAt;
  if (data.error) {
    s.errorCode = data.error->code;
    s.errorMessage = data.error->message;
  }
  if (data.telegram) {
    s.telegramName = data.telegram->name;
    s.telegramUsername = data.telegram->username;
    s.telegramPhotoUrl = data.telegram->photoUrl;
  }
  return s;
}

bool TelegramAuthSessionSnapshot::isTerminal() const {
  return status == QLatin1String(kStatusCompleted) || status == QLatin1String("failed") ||
         status == QLatin1String(kStatusExpired) || status == QLatin1String("consumed");
}

// One poll loop. Cancelling drops the listener and wakes a sleeping loop, which then ends.
struct TelegramAuthRepositoryImpl::PollRun {
  QString sessionId;
  TelegramAuthPollListener listener;
  bool cancelled = false;
  TimerHandle timer;
  std::optional<Completer<void>> wake;

  // A second call does nothing. The flag is set before the wake-up so that the resumed loop sees
  // it and leaves. Clearing the listener destroys its callbacks, which is why runPoll calls a copy
  // of onSnapshot: the callback may cancel its own poll.
  void cancel() {
    if (cancelled) return;
    cancelled = true;
    listener = {};
    timer.cancel();
    if (wake) wake->complete();
  }
};

TelegramAuthRepositoryImpl::~TelegramAuthRepositoryImpl() = default;

// No status, 0 or 500 and above is transient whatever the code says; for other statuses the code
// decides, ignoring case and outer spaces. So 503 is transient, 404 with "timeout" is too, and 404
// with another code ends the poll at once.
bool TelegramAuthRepositoryImpl::isTransientPollingError(const MobileApiException& error) {
  const auto status = error.statusCode();
  if (!status || *status == 0 || *status >= 500) return true;
  const QString code = trim(error.code()).toUpper();
  return code == QLatin1String("HTTP_0") || code == QLatin1String("NETWORK_ERROR") ||
         code == QLatin1String("TIMEOUT");
}

ScopedTask<TelegramAuthSessionSnapshot> TelegramAuthRepositoryImpl::startScoped(TelegramAuthIntent intent) {
  const DeviceIdentity device = co_await deps_.identity.resolve();
  const std::optional<QString> firebaseUid = co_await deps_.firebase.getOrCreateAnonymousUid();
  kelvo::TelegramAuthSessionRequest request;
  request.intent = telegramAuthIntentWire(intent);
  request.uid = device.uid;
  request.platform = device.platform;
  request.model = device.model;
  request.osVersion = device.osVersion;
  request.appVersion = device.appVersion;
  request.firebaseUid = firebaseUid;
  const kelvo::TelegramAuthSessionData data = co_await deps_.api.createGuestTelegramSession(std::move(request));
  TelegramAuthSessionSnapshot snapshot = TelegramAuthSessionSnapshot::fromData(data);
  // Later guest calls prove themselves with this token. Throwing before the insert leaves no entry
  // that could not be used.
  if (!snapshot.clientToken) throw std::logic_error("Guest Telegram session is missing client token.");
  access_.insert(snapshot.sessionId, SessionAccess{SessionMode::guest, *snapshot.clientToken, deadlineOf(snapshot)});
  co_return snapshot;
}

Subscription TelegramAuthRepositoryImpl::poll(const QString& sessionId, TelegramAuthPollListener listener) {
  auto run = std::make_shared<PollRun>();
  run->sessionId = sessionId;
  run->listener = std::move(listener);
  spawnGuarded(runPoll(run), "telegram auth poll");
  return Subscription([run] { run->cancel(); });
}

// The session's time left by the service's own clock, counted from now on the monotonic clock:
// this computer's wall clock may be far ahead of or behind the service's. None when the answer
// did not say when it was sent; the service's own "expired" then ends the session.
std::optional<microseconds> TelegramAuthRepositoryImpl::deadlineOf(const TelegramAuthSessionSnapshot& snapshot) const {
  if (!snapshot.expiresAt || !snapshot.answeredAt) return std::nullopt;
  // For example, an answer sent at 12:00:00 with expiry at 12:10:00, handled when the monotonic
  // clock reads 500 s, gives a deadline of 1100 s.
  return deps_.clock.monotonic() + (*snapshot.expiresAt - *snapshot.answeredAt);
}

// A session without a deadline never expires here; one exactly at its deadline already has.
bool TelegramAuthRepositoryImpl::hasExpired(const SessionAccess& access) const {
  return access.deadline && deps_.clock.monotonic() >= *access.deadline;
}

ScopedTask<TelegramAuthSessionSnapshot> TelegramAuthRepositoryImpl::fetch(QString sessionId, SessionAccess access) {
  if (access.mode == SessionMode::guest) {
    const auto data = co_await deps_.api.getGuestTelegramSession(access.clientToken, std::move(sessionId));
    co_return TelegramAuthSessionSnapshot::fromData(data);
  }
  MobileApiClient* api = &deps_.api;
  // The id is copied, not moved, into the request, so calling it again with another token still
  // asks for the same session.
  auto request = [api, sessionId](QString token) { return api->getTelegramSession(sessionId, std::move(token)); };
  const auto data = co_await deps_.auth.withAuthorizedRequest(std::move(request));
  co_return TelegramAuthSessionSnapshot::fromData(data);
}

ScopedTask<void> TelegramAuthRepositoryImpl::runPoll(std::shared_ptr<PollRun> run) {
  ++activePolls_;
  int transientFailures = 0;
  // The count drops before the cancelled check, so cancelled loops are counted out too. The
  // listener is taken out and the run marked cancelled before the last callback, so a cancel()
  // made from inside it returns at once.
  auto finish = [this, run](std::exception_ptr error) {
    --activePolls_;
    if (run->cancelled) return;
    auto listener = std::exchange(run->listener, {});
    run->cancelled = true;
    if (error) {
      if (listener.onError) listener.onError(error);
    } else if (listener.onDone) {
      listener.onDone();
    }
  };
  while (!run->cancelled) {
    // Looked up again each round because the entry can vanish or get a new deadline between polls.
    // An unknown id ends the poll with onDone and no snapshot.
    const auto found = access_.constFind(run->sessionId);
    if (found == access_.cend()) break;
    // A copy, since access_ may change while the request is awaited.
    const SessionAccess access = *found;
    if (hasExpired(access)) {
      // The backend may never say so; nothing can complete after this moment.
      access_.remove(run->sessionId);
      TelegramAuthSessionSnapshot expired;
      expired.sessionId = run->sessionId;
      expired.status = QString::fromLatin1(kStatusExpired);
      AppLogger::info("Telegram auth session expired locally; polling stopped", {{"sessionId", run->sessionId.toStdString()}});
      if (run->listener.onSnapshot) {
        auto onSnapshot = run->listener.onSnapshot;
        onSnapshot(expired);
      }
      break;
    }
    std::exception_ptr failure;
    std::optional<TelegramAuthSessionSnapshot> snapshot;
    try {
      snapshot = co_await fetch(run->sessionId, access);
    } catch (...) {
      failure = std::current_exception();
    }
    // A cancel during the request drops its outcome, whether answer or error.
    if (run->cancelled) break;
    if (failure) {
      bool transient = false;
      try {
        std::rethrow_exception(failure);
      } catch (const MobileApiException& error) {
        transient = isTransientPollingError(error);
      } catch (...) {
      }
      // With a limit of 8, eight transient failures in a row are retried and the ninth is
      // reported; one good answer resets the count to 0.
      if (!transient || transientFailures >= kMaxTransientPollFailures) {
        finish(failure);
        co_return;
      }
      ++transientFailures;
    } else {
      transientFailures = 0;
      // A later answer may move the deadline.
      if (const auto deadline = deadlineOf(*snapshot)) {
        // Searched anew because the entry may have been removed during the request; a late answer
        // must not bring it back.
        auto entry = access_.find(run->sessionId);
        if (entry != access_.end()) entry->deadline = deadline;
      }
      if (run->listener.onSnapshot) {
        auto onSnapshot = run->listener.onSnapshot;
        onSnapshot(*snapshot);
      }
      // The callback may have cancelled the run. Going on would create a fresh wake that the
      // earlier cancel() cannot complete, and the loop would sleep a whole interval before ending.
      if (run->cancelled) break;
      if (snapshot->isTerminal()) {
        // A completed session keeps its access for the completion.
        if (snapshot->status != QLatin1String(kStatusCompleted)) access_.remove(run->sessionId);
        break;
      }
    }
    // Each sleep needs its own completer, set up before the timer starts, so that either the timer
    // or cancel() can end this wait.
    run->wake.emplace();
    const Future<void> woken = run->wake->future();
    run->timer = deps_.timers.startTimer(kPollInterval, [run] {
      if (run->wake) run->wake->complete();
    });
    co_await woken;
    run->timer = TimerHandle();
  }
  finish(nullptr);
}

// Throws when the id was never started here, or its entry went with expiry, completion or another
// end. The reference points into access_, so callers copy it before their first co_await.
const TelegramAuthRepositoryImpl::SessionAccess& TelegramAuthRepositoryImpl::sessionAccessFor(
    const QString& sessionId) const {
  const auto found = access_.constFind(sessionId);
  if (found == access_.cend()) throw std::logic_error("Telegram auth session access is unavailable.");
  return *found;
}

ScopedTask<TelegramAuthSessionSnapshot> TelegramAuthRepositoryImpl::resolveWidgetResultScoped(QString sessionId,
                                                                                        QString result) {
  // The entry is only read: resolving neither moves the deadline nor removes the access, so
  // polling and completion can still follow.
  const SessionAccess access = sessionAccessFor(sessionId);
  kelvo::TelegramAuthWidgetResolveRequest request;
  request.tgAuthResult = std::move(result);
  if (!access.clientToken.isEmpty()) request.clientToken = access.clientToken;
  if (access.mode == SessionMode::guest) {
    const auto data = co_await deps_.api.resolveGuestTelegramWidgetSession(std::move(request), std::move(sessionId));
    co_return TelegramAuthSessionSnapshot::fromData(data);
  }
  MobileApiClient* api = &deps_.api;
  auto call = [api, request, sessionId](QString token) {
    return api->resolveTelegramWidgetSession(request, sessionId, std::move(token));
  };
  const auto data = co_await deps_.auth.withAuthorizedRequest(std::move(call));
  co_return TelegramAuthSessionSnapshot::fromData(data);
}

// Works in a fixed order: the backend completes the session, the entry goes, the credentials are
// applied, then the follow-ups run.
ScopedTask<TelegramAuthCompleteResult> TelegramAuthRepositoryImpl::completeScoped(QString sessionId) {
  const SessionAccess access = sessionAccessFor(sessionId);
  std::optional<kelvo::TelegramAuthCompleteData> data;
  if (access.mode == SessionMode::guest) {
    data = co_await deps_.api.completeGuestTelegramSession(access.clientToken, sessionId);
  } else {
    MobileApiClient* api = &deps_.api;
    auto call = [api, sessionId](QString token) { return api->completeTelegramSession(sessionId, std::move(token)); };
    data = co_await deps_.auth.withAuthorizedSessionRequest(std::move(call));
  }
  // Reached only once the backend has answered: if its call throws, the entry stays and completion
  // can be tried again. Afterwards a second call for this id throws in sessionAccessFor.
  access_.remove(sessionId);
  co_await deps_.auth.applyAuthorizedSession(data->sessionCredentials());
  // Signed in from here on: the profile read is a follow-up, as on the other sign-in roads, and
  // its failure is caught up by the next screen that reads the profile.
  bool profileRead = true;
  try {
    co_await deps_.auth.syncProfileFromMe();
  } catch (const std::exception&) {
    profileRead = false;
  }
  if (!profileRead) AppLogger::warning("Profile read after Telegram sign-in failed");
  // The local copy of the access still tells the mode, though its entry is gone.
  if (access.mode == SessionMode::guest) co_await deps_.auth.schedulePushPermissionPromptAfterLogin();
  co_return TelegramAuthCompleteResult{};
}

}  // namespace tovrin
