#pragma once

#include "common/json/json.h"
#include "data/services/diagnostics/network_diagnostics.h"

#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace tovrin {

enum class DiagnosticVerdict {
  healthy,
  noInternet,
  dnsBlocked,
  apiBlocked,
  serversUnreachable,
  serversHandshakeFails,
  serversPartial,
  unknown,
};

// The verdict's key in the remote texts ("healthy", "no_internet", ...).
QString diagnosticVerdictKey(DiagnosticVerdict verdict);
// One verdict for a finished run, by fixed rules; a run without results is `unknown`.
DiagnosticVerdict diagnosticVerdictOf(const DiagnosticsRun& run);

// One verdict's remote texts; never both absent.
struct DiagnosticVerdictText {
  std::optional<QString> advice;
  std::optional<QString> title;
  bool operator==(const DiagnosticVerdictText&) const = default;
};

// The service's remote tuning of the network checks (the "diagnostics" configuration object).
// Every value is validated and bounded; anything unusable is left out, and the checks and the
// screen fall back to their own defaults.
struct DiagnosticsSettings {
  static constexpr std::size_t kMaxControlHosts = 4;
  static constexpr std::chrono::seconds kMinHttpTimeout{3};
  static constexpr std::chrono::seconds kMaxHttpTimeout{20};
  static constexpr qsizetype kMaxTitle = 120;
  static constexpr qsizetype kMaxAdvice = 600;

  std::vector<QString> controlHosts;  // empty: none given
  std::optional<QString> neutralTlsHost;
  std::optional<std::chrono::seconds> httpTimeout;
  // Language code → verdict key → texts.
  std::map<QString, std::map<QString, DiagnosticVerdictText>> texts;

  // Never fails: anything that is not a usable object gives the empty settings.
  static DiagnosticsSettings fromJson(const Json& value);
  std::optional<DiagnosticVerdictText> textFor(const QString& language, const QString& verdictKey) const;
  // Lower-case letters, digits and inner hyphens, at least two dot-separated labels.
  static bool isHost(const QString& text);

  bool operator==(const DiagnosticsSettings&) const = default;
};

}  // namespace tovrin
