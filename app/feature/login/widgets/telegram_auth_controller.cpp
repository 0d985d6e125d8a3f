/*
 * Runs a Telegram sign-in through the external browser and follows it to the end. startFlow() asks
 * the repository for a session, starts polling it and opens the page. News then comes from two
 * sides, poll snapshots and deep links carrying a result, and both meet in applySnapshot(), which
 * moves the phase on. A completed status leads to one completion request and then the finished
 * signal. Flags in the shared state keep the two sides from doing the same work twice.
 */
#include "feature/login/widgets/telegram_auth_controller.h"

#include <QUrlQuery>

#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "common/time/clock.h"
#include "common/utils/safe_url_summary.h"
#include "common/utils/url_launcher.h"
#include "feature/app/links/app_config.h"
#include "feature/login/widgets/telegram_auth_texts.h"

namespace tovrin {

using text::trim;

namespace {

constexpr char kHttps[] = "https";
constexpr char kResultKey[] = "tgAuthResult";
constexpr char kResultKeyAlt[] = "tg_auth_result";

// Tries both spellings of the key in order. A value of nothing but whitespace counts as missing,
// so "tgAuthResult=%20&tg_auth_result=abc" gives "abc".
QString resultFromQuery(const QUrlQuery& query) {
  for (const char* key : {kResultKey, kResultKeyAlt}) {
    const QString value = trim(query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded));
    if (!value.isEmpty()) return value;
  }
  return {};
}

// Log entries get their URLs through this summary instead of the full address, because links here
// can carry a sign-in result.
Json urlContext(const std::optional<QUrl>& url) {
  return safeUrlSummary(url ? std::optional<QString>(url->toString()) : std::nullopt);
}

// Absent, empty and whitespace-only text are treated alike.
bool isBlank(const std::optional<QString>& text) { return !text || trim(*text).isEmpty(); }

}  // namespace

// These names go into the logs. The switch has no default, so compilers can warn about a phase
// that was added without a name; the last return covers values outside the enumeration.
const char* telegramAuthPhaseName(TelegramAuthPhase phase) {
  switch (phase) {
    case TelegramAuthPhase::starting:
      return "starting";
    case TelegramAuthPhase::authorizing:
      return "authorizing";
    case TelegramAuthPhase::waiting:
      return "waiting";
    case TelegramAuthPhase::completing:
      return "completing";
    case TelegramAuthPhase::failed:
      return "failed";
    case TelegramAuthPhase::expired:
      return "expired";
  }
  return "unknown";
}

TelegramAuthController::TelegramAuthController(TelegramAuthDependencies deps, TelegramAuthIntent intent,
                                               QObject* parent)
    : BaseStateController<TelegramAuthState>(TelegramAuthState{}, parent), deps_(deps), intent_(intent) {
  bindDeepLinks();
}

// The scope ends before the subscriptions are cancelled, so coroutines that use this object are
// finished before its parts are taken down.
TelegramAuthController::~TelegramAuthController() {
  lifetime_.end();
  stop();
}

void TelegramAuthController::stop() {
  lifetime_.endAttempts();
  pollSubscription_.cancel();
  deepLinkSubscription_.cancel();
  waiting_.release();
}

QString TelegramAuthController::failedText() const {
  return (deps_.russian ? kTelegramAuthTexts.ru : kTelegramAuthTexts.en).failed;
}

QString TelegramAuthController::expiredText() const {
  return (deps_.russian ? kTelegramAuthTexts.ru : kTelegramAuthTexts.en).expired;
}

// Gives an empty string before a session exists, so log entries can always include the field.
std::string TelegramAuthController::sessionIdForLog() const {
  return state().sessionId.value_or(QString()).toStdString();
}

// While waiting, the text depends on the last launch: if the browser did not open, it says so. In
// the two error phases a stored message wins over the general text.
QString TelegramAuthController::statusText() const {
  const auto& t = deps_.russian ? kTelegramAuthTexts.ru : kTelegramAuthTexts.en;
  switch (state().phase) {
    case TelegramAuthPhase::starting:
    case TelegramAuthPhase::authorizing:
      return t.opening;
    case TelegramAuthPhase::waiting:
      return state().launchFailed ? t.notOpened : t.waiting;
    case TelegramAuthPhase::completing:
      return t.completing;
    case TelegramAuthPhase::failed:
      return state().errorMessage.value_or(t.failed);
    case TelegramAuthPhase::expired:
      return state().errorMessage.value_or(t.expired);
  }
  return t.opening;
}

// Setting the current phase again does nothing: no log entry and no state update. Callers that
// also set an error message do so first, so that the text is ready when the phase changes.
void TelegramAuthController::setPhase(TelegramAuthPhase phase, const QString& reason, bool log) {
  const TelegramAuthPhase from = state().phase;
  if (from == phase) return;
  if (log) {
    AppLogger::info("Telegram auth phase changed", {{"sessionId", sessionIdForLog()},
                                                    {"from", telegramAuthPhaseName(from)},
                                                    {"to", telegramAuthPhaseName(phase)},
                                                    {"reason", reason.toStdString()}});
  }
  // An expired session takes no more links; the next sign-in gets a fresh queue.
  if (phase == TelegramAuthPhase::expired) waiting_.release();
  update([phase](TelegramAuthState& s) { s.phase = phase; });
}

// A link that arrived earlier is taken first, then the stream is followed. Both go through
// handleDeepLink, which records in its reason which way the link came.
void TelegramAuthController::bindDeepLinks() {
  if (auto pending = deps_.deepLinks.consumePending()) handleDeepLink(*pending, QStringLiteral("pending"));
  deepLinkSubscription_ = deps_.deepLinks.stream().listen(lifetime_.whileAlive([this](const QUrl& link) {
    deps_.deepLinks.markHandled(link);
    handleDeepLink(link, QStringLiteral("stream"));
  }));
}

// Gets a session, checks its address, then sets up link waiting and polling before the browser
// opens. Failures before that point end in the failed phase with no polling started.
ScopedTask<void> TelegramAuthController::startFlow() {
  const Attempt signIn = lifetime_.beginAttempt();
  co_await bindAttempt(signIn);
  const std::string intent = telegramAuthIntentWire(intent_).toStdString();
  TelegramAuthRepository& repository = deps_.repository;
  std::exception_ptr failure;
  std::optional<TelegramAuthSessionSnapshot> snapshot;
  try {
    snapshot = co_await repository.start(intent_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    AppLogger::error("Telegram auth flow start failed", failure, {{"intent", intent}});
    // The message is stored before the phase, so whoever reacts to the failed phase finds the text
    // already in place.
    update([this](TelegramAuthState& s) { s.errorMessage = failedText(); });
    setPhase(TelegramAuthPhase::failed, QStringLiteral("start_failed"));
    co_return;
  }
  if (!snapshot->authUrl) {
    AppLogger::warning("Telegram auth session started without auth URL",
                       {{"sessionId", snapshot->sessionId.toStdString()}, {"intent", intent}});
    // Message and phase change in one update here. This bypasses setPhase, so the warning above is
    // the log record of the failure.
    update([this](TelegramAuthState& s) {
      s.errorMessage = failedText();
      s.phase = TelegramAuthPhase::failed;
    });
    co_return;
  }
  // The address comes from the server and is opened on this machine: web pages over TLS only.
  if (snapshot->authUrl->scheme().toLower() != QLatin1String(kHttps)) {
    AppLogger::warning("Telegram auth session started with an auth URL that is not https",
                       {{"sessionId", snapshot->sessionId.toStdString()},
                        {"intent", intent},
                        {"authUrl", urlContext(snapshot->authUrl)}});
    update([this](TelegramAuthState& s) {
      s.errorMessage = failedText();
      s.phase = TelegramAuthPhase::failed;
    });
    co_return;
  }
  AppLogger::info("Telegram auth session started", {{"sessionId", snapshot->sessionId.toStdString()},
                                                    {"intent", intent},
                                                    {"authUrl", urlContext(snapshot->authUrl)},
                                                    {"embeddedWebView", false},
                                                    {"usesExternalBrowser", true}});
  const QString sessionId = snapshot->sessionId;
  const QUrl authUrl = *snapshot->authUrl;
  // The session id has to be in place before the next steps: startPolling returns at once without
  // it, and the phase log entry reads it. The poll counter starts again at zero for the new
  // session.
  update([&](TelegramAuthState& s) {
    s.sessionId = sessionId;
    s.pollCount = 0;
  });
  waiting_ = deps_.deepLinks.beginWaiting();
  setPhase(TelegramAuthPhase::authorizing, QStringLiteral("session_started"));
  update([&](TelegramAuthState& s) { s.authUrl = authUrl; });
  // Polling begins before the launch is awaited, so a status change that comes while the browser
  // is still opening is not missed.
  startPolling(signIn);
  const bool launched = co_await launchExternally(authUrl);
  update([launched](TelegramAuthState& s) { s.launchFailed = !launched; });
  // During the launch a poll or a link may already have moved the phase on, for example to
  // completing or failed. The test keeps this late step from pulling it back to waiting. A failed
  // launch also ends in waiting, where statusText() tells the user that nothing opened.
  if (state().phase == TelegramAuthPhase::authorizing) {
    setPhase(TelegramAuthPhase::waiting, QStringLiteral("external_browser_opened"));
  }
}

// Opens the same address again for the running session, without a new session or a new poll.
// Before an address is stored it does nothing.
ScopedTask<void> TelegramAuthController::launchAgain() {
  if (!state().authUrl) co_return;
  const QUrl url = *state().authUrl;
  const bool launched = co_await launchExternally(url);
  update([launched](TelegramAuthState& s) { s.launchFailed = !launched; });
}

// The address is taken by value because the coroutine still needs it after suspending. Exceptions
// do not leave this method: they are logged and returned as false, just like a launcher that
// reports failure.
ScopedTask<bool> TelegramAuthController::launchExternally(QUrl url) {
  const Json base{{"mode", "externalApplication"}, {"sessionId", sessionIdForLog()}, {"url", urlContext(url)}};
  // Stamped before the launch, so that onLifecycleChanged can measure from this moment even if the
  // application changes state while the launch is in progress.
  update([this](TelegramAuthState& s) { s.lastLaunch = deps_.clock.monotonic(); });
  UrlLauncher& launcher = deps_.launcher;
  std::exception_ptr failure;
  bool launched = false;
  try {
    // The check sits inside the try block, so a rejected address is handled as a failed launch and
    // the launcher is not called.
    ExternalUrlPolicy::check(url, {QString::fromLatin1(kHttps)});
    launched = co_await launcher.launchExternal(url);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    AppLogger::error("Telegram auth external launch failed", failure, base);
    co_return false;
  }
  Json context = base;
  context["launched"] = launched;
  AppLogger::info("Telegram auth external launch attempted", context);
  co_return launched;
}

// Replaces any earlier poll. Both callbacks hold the attempt they were made for and ignore what
// arrives once it is no longer current, so an old session cannot change the state of a newer one.
void TelegramAuthController::startPolling(Attempt signIn) {
  pollSubscription_.cancel();
  if (!state().sessionId) return;
  TelegramAuthPollListener listener;
  listener.onSnapshot = [this, signIn](const TelegramAuthSessionSnapshot& snapshot) {
    if (!signIn.isCurrent()) return;
    // Counted before the snapshot is applied, so the first poll of a session is logged as attempt
    // 1.
    update([](TelegramAuthState& s) { ++s.pollCount; });
    applySnapshot(snapshot, QStringLiteral("poll"));
  };
  listener.onError = [this, signIn](std::exception_ptr error) {
    if (signIn.isCurrent()) onPollError(error);
  };
  pollSubscription_ = deps_.repository.poll(*state().sessionId, std::move(listener));
}

void TelegramAuthController::onPollError(std::exception_ptr error) {
  AppLogger::error("Telegram auth polling failed", error,
                   {{"sessionId", sessionIdForLog()},
                    {"attempt", state().pollCount},
                    {"phase", telegramAuthPhaseName(state().phase)}});
  // Once completion has begun, its own outcome decides the result. A late polling error is logged
  // but must not turn the phase to failed.
  if (state().completing || state().phase == TelegramAuthPhase::completing) return;
  update([this](TelegramAuthState& s) { s.errorMessage = failedText(); });
  setPhase(TelegramAuthPhase::failed, QStringLiteral("polling_error"));
}

// Shared by polling and by resolved widget results; `source` becomes the prefix of the logged
// reason, as in "poll_expired".
void TelegramAuthController::applySnapshot(const TelegramAuthSessionSnapshot& snapshot, const QString& source) {
  // This test limits logging alone: a second "pending" in a row adds no entry, but the status is
  // still acted on below.
  if (state().lastStatus != snapshot.status) {
    update([&](TelegramAuthState& s) { s.lastStatus = snapshot.status; });
    Json context{{"sessionId", snapshot.sessionId.toStdString()},
                 {"attempt", state().pollCount},
                 {"source", source.toStdString()},
                 {"status", snapshot.status.toStdString()}};
    if (snapshot.errorCode) context["errorCode"] = snapshot.errorCode->toStdString();
    if (snapshot.errorMessage) context["errorMessage"] = snapshot.errorMessage->toStdString();
    // Profile details are logged as present or absent, without their values.
    context["telegram"] = Json{{"hasName", !isBlank(snapshot.telegramName)},
                               {"hasUsername", !isBlank(snapshot.telegramUsername)},
                               {"hasPhotoUrl", !isBlank(snapshot.telegramPhotoUrl)}};
    AppLogger::info("Telegram auth session status updated", context);
  }
  const QString& status = snapshot.status;
  if (status == QLatin1String("pending")) {
    // A pending answer moves the phase on from starting but never back from a later one.
    if (state().phase == TelegramAuthPhase::starting) {
      setPhase(TelegramAuthPhase::authorizing, source + QStringLiteral("_pending"));
    }
  } else if (status == QLatin1String("completed")) {
    // This method is not a coroutine, so the request is spawned in lifetime_ and runs on after the
    // return.
    lifetime_.spawn(completeSession(snapshot.sessionId, source), "telegram auth completion");
  } else if (status == QLatin1String("expired")) {
    update([this](TelegramAuthState& s) { s.errorMessage = expiredText(); });
    setPhase(TelegramAuthPhase::expired, source + QStringLiteral("_expired"));
  } else {
    // Any status other than the three above counts as a failure. The message from the snapshot is
    // shown trimmed, or the general text if it is blank.
    const QString message = isBlank(snapshot.errorMessage) ? failedText() : trim(*snapshot.errorMessage);
    update([&](TelegramAuthState& s) { s.errorMessage = message; });
    setPhase(TelegramAuthPhase::failed, source + QStringLiteral("_failed"));
  }
}

ScopedTask<void> TelegramAuthController::completeSession(QString sessionId, QString source) {
  // A poll and a widget result can both report completion. The flag is set before the first
  // suspension, so the second caller stops here. After success it stays set, which also rules out
  // a later request.
  if (state().completing) co_return;
  update([](TelegramAuthState& s) { s.completing = true; });
  setPhase(TelegramAuthPhase::completing, source + QStringLiteral("_completed"));
  // The session has its answer, so both sources of news are shut before the request is sent.
  pollSubscription_.cancel();
  waiting_.release();
  const Json context{{"sessionId", sessionId.toStdString()},
                     {"attempt", state().pollCount},
                     {"source", source.toStdString()}};
  AppLogger::info("Telegram auth completion request started", context);
  TelegramAuthRepository& repository = deps_.repository;
  std::exception_ptr failure;
  try {
    co_await repository.complete(sessionId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    AppLogger::error("Telegram auth completion failed", failure, context);
    update([this](TelegramAuthState& s) {
      // Clearing the flag lets a later completed snapshot try again.
      s.completing = false;
      s.errorMessage = failedText();
    });
    setPhase(TelegramAuthPhase::failed, QStringLiteral("complete_failed"));
    co_return;
  }
  AppLogger::info("Telegram auth session completed", context);
  // Sent last: the coroutine does not touch the controller after its listeners have run.
  emit finished(true);
}

// Looks in the query first, then reads the fragment as if it were a query, so "?tgAuthResult=abc"
// and "#tgAuthResult=abc" both give "abc".
QString TelegramAuthController::extractAuthResult(const QUrl& link) {
  QString result = resultFromQuery(QUrlQuery(link));
  if (!result.isEmpty()) return result;
  // The fragment stays encoded until it has been split. Decoding it first would turn an escaped
  // ampersand inside the value into a separator and cut the value short.
  QString fragment = link.fragment(QUrl::FullyEncoded);
  if (fragment.startsWith(u'#')) fragment.remove(0, 1);
  if (fragment.isEmpty()) return {};
  return resultFromQuery(QUrlQuery(fragment));
}

// Filters in steps. A link with a foreign scheme is ignored without a log entry; one with our
// scheme is logged, then dropped if the host differs or it carries no result.
void TelegramAuthController::handleDeepLink(const QUrl& link, const QString& reason) {
  if (!AppConfig::internalDeepLinkSchemes().contains(link.scheme().toLower())) return;
  AppLogger::info("Telegram auth desktop deep link received",
                  {{"sessionId", sessionIdForLog()},
                   {"phase", telegramAuthPhaseName(state().phase)},
                   {"platform", "windows"},
                   {"reason", reason.toStdString()},
                   {"url", urlContext(link)}});
  if (link.host() != QLatin1String(TelegramAuthDeepLinkService::kHost)) return;
  const QString result = extractAuthResult(link);
  if (result.isEmpty()) return;
  if (state().phase == TelegramAuthPhase::authorizing) {
    setPhase(TelegramAuthPhase::waiting, QStringLiteral("desktop_deeplink_received"));
  }
  // Just the parameter names are collected for the log; the values include the sign-in result.
  QStringList keys;
  for (const auto& [key, value] : QUrlQuery(link).queryItems()) keys << key;
  // The reason is built from the link's origin: "stream" becomes "desktop_stream_deeplink".
  lifetime_.spawn(resolveWidgetResult(result, keys, QStringLiteral("desktop_") + reason + QStringLiteral("_deeplink")),
                  "telegram auth widget result");
}

ScopedTask<void> TelegramAuthController::resolveWidgetResult(QString result, QStringList payloadKeys,
                                                             QString reason) {
  // Without a session there is nothing to match the result to, so it is dropped. The flag stops a
  // second link from sending another request while one is running.
  if (state().resolvingResult || !state().sessionId) co_return;
  // Copied before the await, so the request and its log entries name the same session even if the
  // state changes meanwhile.
  const QString sessionId = *state().sessionId;
  update([](TelegramAuthState& s) { s.resolvingResult = true; });
  Json keys = Json::array();
  for (const auto& key : payloadKeys) keys.push_back(key.toStdString());
  AppLogger::info("Telegram widget result detected in client", {{"sessionId", sessionId.toStdString()},
                                                                {"phase", telegramAuthPhaseName(state().phase)},
                                                                {"reason", reason.toStdString()},
                                                                {"payloadKeys", keys}});
  TelegramAuthRepository& repository = deps_.repository;
  std::exception_ptr failure;
  std::optional<TelegramAuthSessionSnapshot> snapshot;
  try {
    snapshot = co_await repository.resolveWidgetResult(sessionId, result);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    AppLogger::error("Telegram widget result resolution failed in client", failure,
                     {{"sessionId", sessionId.toStdString()}, {"reason", reason.toStdString()}});
    // A failed resolution leaves the phase alone: polling can still finish the sign-in, and the
    // cleared flag lets another link try.
    update([](TelegramAuthState& s) { s.resolvingResult = false; });
    co_return;
  }
  AppLogger::info("Telegram widget result resolved on backend",
                  {{"sessionId", sessionId.toStdString()},
                   {"status", snapshot->status.toStdString()},
                   {"reason", reason.toStdString()},
                   {"telegram", Json{{"hasName", !isBlank(snapshot->telegramName)},
                                     {"hasUsername", !isBlank(snapshot->telegramUsername)},
                                     {"hasPhotoUrl", !isBlank(snapshot->telegramPhotoUrl)}}}});
  const bool terminal = snapshot->isTerminal();
  // A terminal answer keeps the flag set, so further links are ignored; any other answer opens the
  // way for the next one. This is settled before the snapshot is applied.
  update([terminal](TelegramAuthState& s) { s.resolvingResult = terminal; });
  applySnapshot(*snapshot, QStringLiteral("widget_result"));
}

// Writes a log entry and changes no state. The time since the launch is added once there has been
// one: a launch at 10.00 s and a change at 10.25 s give 250.
void TelegramAuthController::onLifecycleChanged(const QString& lifecycle) {
  Json context{{"state", lifecycle.toStdString()},
               {"phase", telegramAuthPhaseName(state().phase)},
               {"sessionId", sessionIdForLog()},
               {"usesExternalBrowser", true}};
  if (state().lastLaunch) {
    const auto since = deps_.clock.monotonic() - *state().lastLaunch;
    context["msSinceExternalLaunch"] = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  }
  AppLogger::info("Telegram auth app lifecycle changed", context);
}

}  // namespace tovrin
