/*
 * Turns a loosely typed capture map into a normalised snapshot and back into JSON. Parsing goes
 * through fromNative(), also for connectivity results, which are first wrapped in a map of the
 * same shape. Its steps depend on their order: transports decide the type, and the type decides
 * whether operator fields are read at all.
 */
#include "data/services/network/connection_network_snapshot.h"

#include "common/text/text.h"

#include <QSet>
#include <algorithm>
#include <array>

namespace tovrin {

namespace {

// The order here is the order of transports in a snapshot, and membership is the whole test in
// isKnownTransport(), so a new name must be added at its intended place.
const std::array<QString, 6> kCanonicalTransports = {
    QStringLiteral("wifi"),  QStringLiteral("cellular"), QStringLiteral("ethernet"),
    QStringLiteral("vpn"),   QStringLiteral("other"),    QStringLiteral("none")};
const QString kUnknown = QStringLiteral("unknown");
const QString kNone = QStringLiteral("none");

bool isPhysicalType(const QString& t) { return t == u"wifi" || t == u"cellular" || t == u"ethernet"; }

// Other_Format includes zero-width joiners and direction marks; a name with one inside is rejected
// as a whole, not cleaned.
bool isForbiddenCategory(char32_t cp) {
  switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

// An operator name fit to show and to store: trimmed, no controls or separators, at most 80 code points.
std::optional<QString> operatorText(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const QString trimmed = text::trim(QString::fromStdString(value->get<std::string>()));
  // A bare "--" counts as no name.
  if (trimmed.isEmpty() || trimmed == u"--") return std::nullopt;
  const auto codePoints = trimmed.toUcs4();
  // The whole name is checked before it is cut, so a control character after the 80th code point
  // rejects it too.
  for (char32_t cp : codePoints) {
    if (isForbiddenCategory(cp)) return std::nullopt;
  }
  if (codePoints.size() <= ConnectionNetworkSnapshot::kMaxOperatorNameCodePoints) return trimmed;
  // Cutting by code points cannot split a surrogate pair. A name of 81 emoji, 162 UTF-16 units, is
  // cut to 80 emoji, 160 units.
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()),
                           ConnectionNetworkSnapshot::kMaxOperatorNameCodePoints);
}

}  // namespace

ConnectionNetworkSnapshot ConnectionNetworkSnapshot::fromNative(const Json& map, Instant time) {
  ConnectionNetworkSnapshot s;
  s.observedAt = time;

  // The set drops repeats, and the walk over the canonical list drops unknown names and fixes the
  // order: ["vpn", "wifi", "wifi", "5g"] becomes ["wifi", "vpn"]. Equal networks therefore give
  // equal lists however the source ordered them.
  QSet<QString> given;
  if (const Json* list = map.is_object() ? json::find(map, "transports") : nullptr; list && list->is_array()) {
    for (const auto& element : *list) {
      if (element.is_string()) given.insert(QString::fromStdString(element.get<std::string>()));
    }
  }
  for (const auto& t : kCanonicalTransports) {
    if (given.contains(t)) s.transports.append(t);
  }
  // "none" contradicts any other transport, so it survives only alone: ["none", "wifi"] becomes
  // ["wifi"].
  if (s.transports.size() >= 2) s.transports.removeAll(kNone);

  const auto physical = std::count_if(s.transports.begin(), s.transports.end(), isPhysicalType);
  // Exactly one physical transport names the type, whatever accompanies it: ["wifi", "vpn"] gives
  // "wifi". With two, as in ["wifi", "cellular"], or with "vpn" alone, the type is "unknown".
  if (physical == 1) {
    s.type = *std::find_if(s.transports.begin(), s.transports.end(), isPhysicalType);
  } else if (s.transports.size() == 1 && s.transports.front() == kNone) {
    s.type = kNone;
  } else {
    s.type = kUnknown;
  }

  s.operatorSource = kUnknown;
  // Operator data is kept only for type "cellular"; with Wi-Fi also up the type is "unknown" and
  // the operator fields are skipped.
  if (s.type == u"cellular" && map.is_object()) {
    const auto source = json::stringAt(map, "operator_source");
    if (source && (*source == u"android_active_data" || *source == u"android_default_data")) {
      s.operatorSource = *source;
    }
  }
  if (s.operatorSource != kUnknown) {
    s.operatorName = operatorText(json::find(map, "operator_name"));
    s.registeredOperatorName = operatorText(json::find(map, "registered_operator_name"));
    // Keeps the rule that a source other than "unknown" comes with at least one usable name.
    if (!s.operatorName && !s.registeredOperatorName) s.operatorSource = kUnknown;
  }

  if (map.is_object()) {
    // Taken from its own key only: "vpn" among the transports does not set it, and a missing or
    // non-boolean value leaves it unset.
    if (const Json* vpn = json::find(map, "vpn_active"); vpn && vpn->is_boolean()) s.vpnActive = vpn->get<bool>();
  }
  return s;
}

bool ConnectionNetworkSnapshot::isKnownTransport(const QString& name) {
  return std::find(kCanonicalTransports.begin(), kCanonicalTransports.end(), name) != kCanonicalTransports.end();
}

Json ConnectionNetworkSnapshot::transportNames(const ConnectivityResults& results) {
  using platform::ConnectivityKind;
  Json names = Json::array();
  for (auto r : results) {
    // Bluetooth has no name of its own and shares "other", so the list can hold "other" twice;
    // fromNative() removes such repeats.
    switch (r) {
      case ConnectivityKind::wifi: names.push_back("wifi"); break;
      case ConnectivityKind::mobile: names.push_back("cellular"); break;
      case ConnectivityKind::ethernet: names.push_back("ethernet"); break;
      case ConnectivityKind::vpn: names.push_back("vpn"); break;
      case ConnectivityKind::none: names.push_back("none"); break;
      case ConnectivityKind::bluetooth:
      case ConnectivityKind::other: names.push_back("other"); break;
    }
  }
  return names;
}

ConnectionNetworkSnapshot ConnectionNetworkSnapshot::fromConnectivity(const ConnectivityResults& results,
                                                                     Instant time) {
  return fromNative(Json{{"transports", transportNames(results)}}, time);
}

Json ConnectionNetworkSnapshot::toMap() const {
  Json map = Json::object();
  map["type"] = type.toStdString();
  Json list = Json::array();
  for (const auto& t : transports) list.push_back(t.toStdString());
  map["transports"] = std::move(list);
  // Tests presence, not the value: a known false is written, and the key is left out only when the
  // state is not known.
  if (vpnActive) map["vpn_active"] = *vpnActive;
  map["observed_at"] = observedAt.toIso8601().toStdString();
  if (operatorName) map["operator_name"] = operatorName->toStdString();
  if (registeredOperatorName) map["registered_operator_name"] = registeredOperatorName->toStdString();
  map["operator_source"] = operatorSource.toStdString();
  return map;
}

}  // namespace tovrin
