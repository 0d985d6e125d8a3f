/*
 * Turns the remote "diagnostics" object into bounded settings, and a finished run into one
 * verdict. fromJson wraps parse, which drops unusable fields one by one, while an exception
 * discards whatever had been read so far. diagnosticVerdictOf doesn't use those settings: it reads
 * the result lists stored in the run and tests causes from the broadest (no internet) to the
 * narrowest (some servers failing), and the first match wins. diagnosticVerdictKey then names the
 * verdict, and textFor looks up its wording under that key.
 */
#include "data/services/diagnostics/diagnostics_settings.h"

#include "common/text/text.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr qsizetype kMaxHostLength = 253;

// Built once, on first use. Each label must start and end with a letter or digit, and at least one
// dot is required: "a-b.example" matches, "localhost" and "-a.example" don't.
const QRegularExpression& hostPattern() {
  static const QRegularExpression kHost =
      text::anchored(QStringLiteral("[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+"));
  return kHost;
}

std::optional<QString> textAt(const Json& object, const char* key, qsizetype maximum) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const QString value = text::trim(QString::fromStdString(it->get<std::string>()));
  if (value.isEmpty()) return std::nullopt;
  return text::truncateUtf16(value, maximum);
}

// Lower-cases before the check because isHost accepts no capitals. The common form also lets parse
// find duplicates by plain comparison.
std::optional<QString> hostOf(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString host = text::trim(QString::fromStdString(value.get<std::string>())).toLower();
  if (!DiagnosticsSettings::isHost(host)) return std::nullopt;
  return host;
}

// False for an empty list too, so callers test for emptiness where "not run" must differ from "all
// failed".
bool anySucceeded(const std::vector<ProbeResult>& results) {
  return std::any_of(results.begin(), results.end(), [](const ProbeResult& r) { return r.succeeded(); });
}

DiagnosticsSettings parse(const Json& value) {
  DiagnosticsSettings settings;
  if (!value.is_object()) return settings;

  if (const auto hosts = value.find("control_hosts"); hosts != value.end() && hosts->is_array()) {
    for (const Json& entry : *hosts) {
      // The cap counts hosts kept, so invalid or repeated entries take no slot.
      if (settings.controlHosts.size() >= DiagnosticsSettings::kMaxControlHosts) break;
      const std::optional<QString> host = hostOf(entry);
      if (!host) continue;
      if (std::find(settings.controlHosts.begin(), settings.controlHosts.end(), *host) != settings.controlHosts.end()) {
        continue;
      }
      settings.controlHosts.push_back(*host);
    }
  }
  if (const auto neutral = value.find("neutral_tls_host"); neutral != value.end()) {
    settings.neutralTlsHost = hostOf(*neutral);
  }

  std::int64_t seconds = 0;
  if (const auto timeout = value.find("http_timeout_seconds"); timeout != value.end() && timeout->is_number()) {
    if (timeout->is_number_float()) {
      const double raw = timeout->get<double>();
      // A value with no integer form (infinity, not a number, beyond 64 bits) spoils the object.
      if (!std::isfinite(raw) || std::abs(raw) >= 9.2e18) throw std::out_of_range("http_timeout_seconds");
      // The range check above must come first, since converting a double that doesn't fit is
      // undefined. 7.9 becomes 7; 0.9 becomes 0 and leaves the timeout unset.
      seconds = static_cast<std::int64_t>(std::trunc(raw));
    } else if (timeout->is_number_unsigned()) {
      // Capped while still unsigned: a value above the signed range would turn negative in the
      // cast and be ignored instead of clamped.
      seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(timeout->get<std::uint64_t>(), 1'000'000));
    } else {
      seconds = timeout->get<std::int64_t>();
    }
  }
  // 2 gives 3 s and 60 gives 20 s, but zero and negative numbers leave httpTimeout unset.
  if (seconds >= 1) {
    settings.httpTimeout = std::chrono::seconds(std::clamp<std::int64_t>(
        seconds, DiagnosticsSettings::kMinHttpTimeout.count(), DiagnosticsSettings::kMaxHttpTimeout.count()));
  }

  if (const auto texts = value.find("texts"); texts != value.end() && texts->is_object()) {
    for (const auto& [language, verdicts] : texts->items()) {
      if (!verdicts.is_object()) continue;
      std::map<QString, DiagnosticVerdictText> stored;
      for (const auto& [key, entry] : verdicts.items()) {
        if (!entry.is_object()) continue;
        DiagnosticVerdictText text{.advice = textAt(entry, "advice", DiagnosticsSettings::kMaxAdvice),
                                   .title = textAt(entry, "title", DiagnosticsSettings::kMaxTitle)};
        // Keeps the rule that a stored text has advice, a title or both.
        if (!text.advice && !text.title) continue;
        stored[QString::fromStdString(key)] = std::move(text);
      }
      if (!stored.empty()) settings.texts[QString::fromStdString(language)] = std::move(stored);
    }
  }
  return settings;
}

}  // namespace

bool DiagnosticsSettings::isHost(const QString& text) {
  return text.size() <= kMaxHostLength && text::matchesWhole(hostPattern(), text);
}

DiagnosticsSettings DiagnosticsSettings::fromJson(const Json& value) {
  // parse can throw midway, for example on a timeout of 1e19. Hosts already collected are lost
  // with it, so the caller never sees a half-read object.
  try {
    return parse(value);
  } catch (...) {
    return DiagnosticsSettings{};
  }
}

std::optional<DiagnosticVerdictText> DiagnosticsSettings::textFor(const QString& language,
                                                                  const QString& verdictKey) const {
  const auto lang = texts.find(language);
  if (lang == texts.end()) return std::nullopt;
  const auto entry = lang->second.find(verdictKey);
  if (entry == lang->second.end()) return std::nullopt;
  return entry->second;
}

QString diagnosticVerdictKey(DiagnosticVerdict verdict) {
  switch (verdict) {
    case DiagnosticVerdict::healthy: return QStringLiteral("healthy");
    case DiagnosticVerdict::noInternet: return QStringLiteral("no_internet");
    case DiagnosticVerdict::dnsBlocked: return QStringLiteral("dns_blocked");
    case DiagnosticVerdict::apiBlocked: return QStringLiteral("api_blocked");
    case DiagnosticVerdict::serversUnreachable: return QStringLiteral("servers_unreachable");
    case DiagnosticVerdict::serversHandshakeFails: return QStringLiteral("servers_handshake_fails");
    case DiagnosticVerdict::serversPartial: return QStringLiteral("servers_partial");
    case DiagnosticVerdict::unknown: return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

DiagnosticVerdict diagnosticVerdictOf(const DiagnosticsRun& run) {
  const auto& internet = run.of(DiagnosticStep::internet);
  const auto& dns = run.of(DiagnosticStep::dns);
  const auto& api = run.of(DiagnosticStep::api);
  const auto& servers = run.of(DiagnosticStep::servers);

  // An empty internet list proves nothing, so the verdict needs results without a success.
  // internetOk stays false for an empty list, which also keeps the API rule below from firing.
  const bool internetOk = anySucceeded(internet);
  if (!internet.empty() && !internetOk) return DiagnosticVerdict::noInternet;

  // The dns step holds API and control hosts in one list, and the target tells them apart. A host
  // in both roles counts as control.
  const auto isControl = [&run](const ProbeResult& r) {
    return r.target && std::find(run.controlHosts.begin(), run.controlHosts.end(), *r.target) != run.controlHosts.end();
  };
  bool ourDnsAny = false;
  bool ourDnsOk = false;
  bool controlDnsOk = false;
  for (const ProbeResult& r : dns) {
    if (isControl(r)) {
      controlDnsOk = controlDnsOk || r.succeeded();
    } else if (r.operation == u"dns_lookup") {
      ourDnsAny = true;
      ourDnsOk = ourDnsOk || r.succeeded();
    }
  }
  // Failing names of our own count as blocked when something else worked: two API names fail and
  // one control name resolves, for example. A single resolved API name is enough to pass this rule
  // over.
  if (ourDnsAny && !ourDnsOk && (controlDnsOk || internetOk)) return DiagnosticVerdict::dnsBlocked;

  if (!api.empty() && !anySucceeded(api) && internetOk) return DiagnosticVerdict::apiBlocked;

  std::size_t tcp = 0;
  std::size_t tcpOk = 0;
  std::size_t tls = 0;
  std::size_t tlsOk = 0;
  for (const ProbeResult& r : servers) {
    if (r.stage == u"tcp") {
      ++tcp;
      tcpOk += r.succeeded() ? 1 : 0;
    } else if (r.stage == u"tls") {
      ++tls;
      tlsOk += r.succeeded() ? 1 : 0;
    }
  }
  // tlsOk is compared with tcp and not tcpOk, so an unreachable server counts as a loss too: three
  // servers tried, two connected and both secured gives 2 < 3, serversPartial. With no servers
  // probed, these rules are skipped.
  if (tcp > 0) {
    if (tcpOk == 0) return DiagnosticVerdict::serversUnreachable;
    if (tlsOk == 0 && tls > 0) return DiagnosticVerdict::serversHandshakeFails;
    if (tlsOk < tcp) return DiagnosticVerdict::serversPartial;
  }
  return run.all().empty() ? DiagnosticVerdict::unknown : DiagnosticVerdict::healthy;
}

}  // namespace tovrin
