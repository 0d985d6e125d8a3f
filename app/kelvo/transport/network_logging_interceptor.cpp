/*
 * Gives each request an id and a start time, then reports how it went, as structured events to a
 * diagnostic sink and, for failures, as log lines. onRequest stores both values in options.extra,
 * where onResponse and onError find them again. Paths are reduced to a fixed list of literals and
 * templates, methods to a fixed set, and ids appear only if they are UUIDs, so free text from a
 * request does not reach either output. Exceptions thrown while an event or log context is built
 * are swallowed, and the request goes on.
 */
#include "kelvo/transport/network_logging_interceptor.h"

#include "common/crypto/uuid.h"
#include "common/logging/app_logger.h"

#include <array>
#include <cmath>

namespace tovrin::kelvo {

namespace {

// One hour in milliseconds, the ceiling for reported durations.
constexpr std::int64_t kMaxDurationMs = 3'600'000;
constexpr auto kApiPrefix = QLatin1String("/api/v1");

// Paths without a variable part, written without the API prefix and matched whole. A new endpoint
// missing from both lists is logged as "/{unknown}". The array size has to follow the list: too
// small does not compile, too large leaves null entries.
constexpr std::array<const char*, 42> kLiteralPaths = {
    "/config", "/mobile/banners", "/public/landing-pages", "/auth/device/login", "/auth/device/pair",
    "/auth/device/pairings/fingerprints", "/auth/device/pairings/match", "/auth/device/pairings",
    "/auth/device/pairings/status", "/auth/social", "/auth/email/code", "/auth/email/verify",
    "/auth/session/refresh", "/auth/session/logout", "/auth/telegram/guest-sessions", "/referral/fingerprint",
    "/auth/referral/match", "/auth/logout", "/auth/telegram/sessions", "/me", "/me/mobile/banners", "/me/devices",
    "/me/devices/push-token", "/me/devices/pairings", "/me/devices/pairings/approve",
    "/me/devices/pairings/approve-by-code", "/me/access", "/me/access/promo-redemptions",
    "/me/access/redeem-promo", "/me/subscription", "/me/subscription/promo-redemptions",
    "/me/subscription/redeem-promo", "/me/subscriptions/plans", "/me/subscriptions/history",
    "/me/subscriptions/checkout", "/me/subscriptions/renew", "/servers", "/servers/optimal", "/me/referral",
    "/me/referral/inbound", "/me/referral/apply", "/me/diagnostic-reports"};

// Paths with a variable part; a "{name}" segment stands for any one non-empty segment.
constexpr std::array<const char*, 14> kPathTemplates = {
    "/auth/telegram/guest-sessions/{session}/resolve-widget",
    "/auth/telegram/guest-sessions/{session}/complete",
    "/auth/telegram/guest-sessions/{session}",
    "/auth/telegram/sessions/{session}/resolve-widget",
    "/auth/telegram/sessions/{session}/complete",
    "/auth/telegram/sessions/{session}",
    "/me/devices/{device}",
    "/me/subscriptions/checkout/{checkout}/status",
    "/checkout/subscriptions/{checkout}/status",
    "/me/subscriptions/{subscription}/cancel-auto-renew",
    "/me/subscriptions/{subscription}/enable-auto-renew",
    "/me/subscriptions/{subscription}/reactivate",
    "/servers/{server}/deep-link",
    "/public/landing-pages/{page}",
};

// Both sides start with "/", so their first segments are empty and equal. "/servers/de1/deep-link"
// splits into "", "servers", "de1" and "deep-link" and fits "/servers/{server}/deep-link". A
// trailing "/" adds an empty segment, which either fails a placeholder or leaves a segment over.
bool matchesTemplate(QStringView path, QLatin1StringView pattern) {
  const auto segments = path.split(u'/');
  const auto wanted = pattern.tokenize(QLatin1Char('/'));
  qsizetype i = 0;
  for (const QLatin1StringView want : wanted) {
    if (i >= segments.size()) return false;
    const QStringView have = segments[i++];
    if (want.startsWith(QLatin1Char('{')) ? have.isEmpty() : have != want) return false;
  }
  return i == segments.size();
}

bool isAsciiWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Drops every "/{name}" with a non-empty name.
QString withoutPlaceholders(QString text) {
  qsizetype from = 0;
  for (;;) {
    const qsizetype open = text.indexOf(QLatin1String("/{"), from);
    if (open < 0) return text;
    const qsizetype close = text.indexOf(u'}', open + 2);
    if (close < 0) return text;
    // An empty "/{}" stays in the text; the search resumes past its "/" so that the loop does not
    // find it again.
    if (close == open + 2) {
      from = open + 1;
      continue;
    }
    text.remove(open, close + 1 - open);
    // The rest of the text has moved up to this position, so a placeholder directly after the
    // removed one is still found.
    from = open;
  }
}

// Any method outside the list becomes "OTHER", which keeps arbitrary text out of logs and
// operation names.
QString methodForLog(const QByteArray& method) {
  static const std::array<const char*, 7> known = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  const QByteArray upper = method.toUpper();
  for (const char* name : known) {
    if (upper == name) return QString::fromLatin1(upper);
  }
  return QStringLiteral("OTHER");
}

// Empty text stands for both a missing key and a value that holds a number.
QString extraText(const RequestOptions& options, const char* key) {
  auto it = options.extra.find(key);
  if (it == options.extra.end()) return {};
  if (const auto* text = std::get_if<QString>(&it->second)) return *text;
  return {};
}

// A status of 0 is the default of an answer that never got one, so it counts as no status.
std::optional<int> statusOf(const TransportFailure& failure) {
  if (failure.response() && failure.response()->statusCode > 0) return failure.response()->statusCode;
  return std::nullopt;
}

}  // namespace

void KelvoLogger::warning(const nlohmann::ordered_json& context) noexcept {
  KelvoLogPolicy::logger().warning("HTTP request failed", context);
}

void KelvoLogger::error(const nlohmann::ordered_json& context, const QString& errorText) noexcept {
  KelvoLogPolicy::logger().error("HTTP transport failure", LogError(errorText), context);
}

NetworkLoggingInterceptor::NetworkLoggingInterceptor(const Clock& clock, std::shared_ptr<DiagnosticSinkSlot> sinks,
                                                     crypto::RandomSource* random)
    : clock_(clock), sinks_(std::move(sinks)), random_(random) {}

bool NetworkLoggingInterceptor::isRequestId(const QString& text) { return crypto::isUuid(text); }

void NetworkLoggingInterceptor::ensureRequestId(RequestOptions& options) {
  QString id;
  // take removes the header in every spelling, and the last value wins. If that one is not a UUID,
  // a new id is made, even if an earlier value was valid.
  for (const QByteArray& value : options.headers.take("x-request-id")) id = QString::fromUtf8(value).trimmed();
  if (!isRequestId(id)) id = random_ ? crypto::uuidV4(*random_) : crypto::uuidV4();
  options.headers.set("X-Request-Id", id.toUtf8());
  // The same id goes into the header and into extra, so what the server receives matches what the
  // events report.
  options.extra[kRequestIdKey] = id;
}

ScopedTask<void> NetworkLoggingInterceptor::onRequest(RequestOptions& options) {
  // Must come before the event, which reads the id from extra.
  ensureRequestId(options);
  options.extra[kStartedAtKey] = clock_.now().micros();
  emitEvent("started", options, extraText(options, kRequestIdKey), std::nullopt, std::nullopt);
  co_return;
}

void NetworkLoggingInterceptor::onResponse(const RequestOptions& options, ApiResponse& response) {
  QString id = extraText(options, kRequestIdKey);
  // The answer's id takes precedence over the one sent. If it is not a UUID, the event carries no
  // request_id at all; there is no return to the sent id.
  if (auto header = response.headers.value("X-Request-Id")) id = QString::fromUtf8(*header);
  emitEvent("succeeded", options, id, durationMs(options), std::nullopt);
}

void NetworkLoggingInterceptor::onError(const RequestOptions& options, TransportFailure& failure) {
  const QString id = extraText(options, kRequestIdKey);
  const auto duration = durationMs(options);
  const auto status = statusOf(failure);
  // The log has its own try block so that the event below is still sent when building the context
  // fails.
  try {
    const auto context = safeContextForLog(options, id, status, failure.kind(), duration);
    // With a status the server did answer, which is a warning; without one the transport itself
    // failed, which is an error.
    if (status) {
      KelvoLogger::warning(context);
    } else {
      KelvoLogger::error(context, safeErrorSummary(failure));
    }
  } catch (...) {
    // Logging never disturbs a request.
  }
  // For example "HTTP_503" when an answer exists, or "TRANSPORT_CONNECTIONTIMEOUT" when none does.
  const QString code = status ? QStringLiteral("HTTP_%1").arg(*status)
                              : QStringLiteral("TRANSPORT_") +
                                    QString::fromLatin1(transportFailureKindName(failure.kind())).toUpper();
  emitEvent(failure.kind() == TransportFailureKind::cancel ? "cancelled" : "failed", options, id, duration, code);
}

std::optional<std::int64_t> NetworkLoggingInterceptor::durationMs(const RequestOptions& options) const {
  auto it = options.extra.find(kStartedAtKey);
  if (it == options.extra.end()) return std::nullopt;
  const auto* started = std::get_if<std::int64_t>(&it->second);
  if (!started) return std::nullopt;
  // The clock counts microseconds: a difference of 1,234,567 gives 1234.567 and is rounded to 1235
  // ms.
  const double elapsedMs = double(clock_.now().micros() - *started) / 1000.0;
  const auto rounded = static_cast<std::int64_t>(std::round(elapsedMs));
  // A clock set back during the request would give a negative value; it is reported as 0.
  return std::clamp<std::int64_t>(rounded, 0, kMaxDurationMs);
}

void NetworkLoggingInterceptor::emitEvent(const char* outcome, const RequestOptions& options, const QString& requestId,
                                     std::optional<std::int64_t> durationMs,
                                     const std::optional<QString>& errorCode) {
  // Without a slot or a sink in it, events are dropped quietly. The sink is looked up for each
  // event, so one request may start without a sink and finish with one.
  if (sinks_ == nullptr) return;
  const auto& sink = sinks_->sink();
  if (!sink) return;
  try {
    nlohmann::ordered_json event;
    event["name"] = "api_request";
    event["stage"] = "api";
    event["outcome"] = outcome;
    event["operation"] = operationForLog(options).toStdString();
    if (isRequestId(requestId)) event["request_id"] = requestId.toStdString();
    if (durationMs) event["duration_ms"] = *durationMs;
    if (errorCode) event["error_code"] = errorCode->toStdString();
    sink->record(event);
  } catch (...) {
    // Events never disturb a request.
  }
}

QString NetworkLoggingInterceptor::requestPathForLog(const RequestOptions& options) {
  // Only the path is taken, so host and query stay out. The encoded form keeps an escaped "/"
  // (%2F) inside its segment.
  QString rest = options.uri().path(QUrl::FullyEncoded);
  QString prefix;
  // The "/" after the prefix is required, so "/api/v10/servers" is not cut in the middle of its
  // version and ends up as unknown.
  if (rest.startsWith(kApiPrefix + u'/')) {
    prefix = kApiPrefix;
    rest = rest.mid(kApiPrefix.size());
  }
  // Literals go first: "/me/devices/pairings" would also fit "/me/devices/{device}" and lose its
  // own name.
  for (const char* literal : kLiteralPaths) {
    if (rest == QLatin1String(literal)) return prefix + rest;
  }
  for (const char* pattern : kPathTemplates) {
    // The template is returned instead of the path, so "/api/v1/servers/de1/deep-link" is logged
    // as "/api/v1/servers/{server}/deep-link".
    if (matchesTemplate(rest, QLatin1StringView(pattern))) return prefix + QLatin1StringView(pattern);
  }
  return prefix + QStringLiteral("/{unknown}");
}

// A GET of "/api/v1/servers/de1/deep-link" becomes "get_servers_deep_link". Dropping placeholders
// lets some endpoints share a name: the landing page list and a single page both give
// "get_public_landing_pages". An unknown path leaves only "get_".
QString NetworkLoggingInterceptor::operationForLog(const RequestOptions& options) {
  QString path = requestPathForLog(options);
  if (path.startsWith(kApiPrefix)) path.remove(0, kApiPrefix.size());
  path = withoutPlaceholders(std::move(path));
  // Runs of anything but ASCII letters and digits become one "_", none at either end.
  QString name;
  name.reserve(path.size());
  bool gap = false;
  for (const QChar c : path) {
    if (!isAsciiWordChar(c)) {
      gap = true;
      continue;
    }
    // The separator is written when the next word begins, so a leading "/" and trailing signs
    // leave no "_".
    if (gap && !name.isEmpty()) name += u'_';
    gap = false;
    name += c;
  }
  return methodForLog(options.method).toLower() + u'_' + name;
}

nlohmann::ordered_json NetworkLoggingInterceptor::safeContextForLog(const RequestOptions& options,
                                                                    const QString& requestId,
                                                                    std::optional<int> statusCode,
                                                                    std::optional<TransportFailureKind> kind,
                                                                    std::optional<std::int64_t> durationMs) {
  nlohmann::ordered_json context = nlohmann::ordered_json::object();
  if (isRequestId(requestId)) context["request_id"] = requestId.toStdString();
  context["method"] = methodForLog(options.method).toStdString();
  context["path"] = requestPathForLog(options).toStdString();
  const auto protocol = options.headers.value("X-Mobile-Session-Protocol");
  // Only this one known value is logged, as a constant; any other header content is left out.
  if (protocol && protocol->trimmed().toLower() == "refresh-v1") context["protocol"] = "refresh-v1";
  if (statusCode) context["status_code"] = *statusCode;
  if (kind) context["transport_type"] = transportFailureKindName(*kind);
  if (durationMs) context["duration_ms"] = *durationMs;
  return context;
}

// Built from kind and status alone, such as "TransportFailure(type=badResponse, statusCode=503)".
// The failure's message is left out on purpose of keeping the summary to fixed words and numbers.
QString NetworkLoggingInterceptor::safeErrorSummary(const TransportFailure& failure) {
  const auto status = statusOf(failure);
  return QStringLiteral("TransportFailure(type=%1, statusCode=%2)")
      .arg(QLatin1String(transportFailureKindName(failure.kind())),
           status ? QString::number(*status) : QStringLiteral("none"));
}

}  // namespace tovrin::kelvo
