/*
 * Reads one preset server from a JSON object and derives its stored id and its printable text.
 * fromJson fills a fresh record through the small readers above it, and a reader that rejects a
 * value throws, so the caller gets a complete record or none. How strict a reader is depends on
 * the key: DNS servers and routing mode have defaults, rule lists may be missing, and the
 * remaining texts must be present and non-blank.
 */
#include "feature/vpn_home/model/preset_server_dto.h"

#include "common/text/text.h"
#include "common/utils/split_tunneling_utils.h"
#include "data/model/text_form.h"
#include "feature/vpn_home/model/builtin_dns.h"

namespace tovrin::vpn_home {
namespace {

// The bootstrap service has its own copy of this prefix and recognises stored catalog servers by
// it, so the two must change together.
const QString kPresetRemoteIdPrefix = QStringLiteral("preset:");

[[noreturn]] void fail(const std::string& message) { throw FormatException(message); }

// Absent, non-text and blank values fail with the same message. The result is trimmed, and this
// applies to the password too.
QString requiredText(const Json& object, const char* key) {
  const Json* value = json::find(object, key);
  if (value == nullptr || !value->is_string()) fail(std::string("Invalid or missing \"") + key + "\" in preset server");
  QString text = text::trim(json::toQString(value->get<std::string>()));
  if (text.isEmpty()) fail(std::string("Invalid or missing \"") + key + "\" in preset server");
  return text;
}

// Lower-casing first makes "HTTP3" and "quic" both select quic; there is no default for a missing
// or unknown value.
model::VpnProtocol readProtocol(const Json& object) {
  const QString value = requiredText(object, "upstreamProtocol").toLower();
  if (value == u"http2") return model::VpnProtocol::http2;
  if (value == u"http3" || value == u"quic") return model::VpnProtocol::quic;
  fail("Unsupported upstreamProtocol: " + value.toStdString());
}

// Only an absent or null key takes the built-in pair. A list that is present must yield at least
// one usable text: [" a ", 5] gives just "a", while [] and [5] fail.
QStringList readDnsServers(const Json& object) {
  const Json* value = json::find(object, "dnsServers");
  if (value == nullptr || value->is_null()) return builtInDnsServers();
  if (!value->is_array()) fail("Invalid \"dnsServers\" in preset server");
  QStringList servers;
  for (const Json& element : *value) {
    if (!element.is_string()) continue;
    QString server = text::trim(json::toQString(element.get<std::string>()));
    if (!server.isEmpty()) servers.append(server);
  }
  if (servers.isEmpty()) fail("Preset server \"dnsServers\" cannot be empty");
  return servers;
}

// Absent or null means vpn. Text is not checked here but handed to parseRoutingMode as it stands.
model::RoutingMode readRoutingMode(const Json& object) {
  const Json* value = json::find(object, "routingDefaultMode");
  if (value == nullptr || value->is_null()) return model::RoutingMode::vpn;
  if (!value->is_string()) fail("Invalid or missing \"routingDefaultMode\" in preset server");
  return model::parseRoutingMode(json::toQString(value->get<std::string>()));
}

// An array of texts or one comma-separated text; anything else is no rules.
QStringList readRules(const Json& object, const char* key) {
  const Json* value = json::find(object, key);
  QStringList rules;
  if (value == nullptr) return rules;
  if (value->is_string()) {
    // The split keeps blanks and empty parts, so "a, ,b" reaches normalizeRules as three entries.
    rules = json::toQString(value->get<std::string>()).split(u',');
  } else if (value->is_array()) {
    for (const Json& element : *value) {
      if (element.is_string()) rules.append(json::toQString(element.get<std::string>()));
    }
  }
  return SplitTunnelingUtils::normalizeRules(rules);
}

}  // namespace

PresetServerDto PresetServerDto::fromJson(const Json& object) {
  PresetServerDto dto;
  // The order of these reads decides which problem is reported: with both upstreamProtocol and
  // name missing, the message names upstreamProtocol.
  dto.upstreamProtocol = readProtocol(object);
  dto.dnsServers = readDnsServers(object);
  dto.routingDefaultMode = readRoutingMode(object);
  dto.bypassRules = readRules(object, "bypassRules");
  dto.vpnRules = readRules(object, "vpnRules");
  dto.excludedRoutes = SplitTunnelingUtils::resolveExcludedRoutes(readRules(object, "excludedRoutes"));
  dto.name = requiredText(object, "name");
  dto.hostname = requiredText(object, "hostname");
  dto.address = requiredText(object, "address");
  dto.username = requiredText(object, "username");
  dto.password = requiredText(object, "password");
  return dto;
}

// Name "Home A", hostname "Host1" and address "Addr1" give "preset:home a|host1|addr1". Changing
// one of the three in the catalog, other than in case or outer blanks, gives a new id, so the next
// sync adds a new server and deletes the old one.
QString PresetServerDto::presetRemoteId() const {
  return kPresetRemoteIdPrefix + text::trim(name).toLower() + u'|' + text::trim(hostname).toLower() + u'|' +
         text::trim(address).toLower();
}

QString PresetServerDto::toString() const {
  return model::detail::TextForm("PresetServerDto")
      .field("name", name)
      .field("hostname", hostname)
      .field("address", address)
      .field("username", username)
      .field("upstreamProtocol", model::toString(upstreamProtocol))
      .field("dnsServers", dnsServers)
      .field("routingDefaultMode", model::toString(routingDefaultMode))
      .field("bypassRules", bypassRules)
      .field("vpnRules", vpnRules)
      .field("excludedRoutes", excludedRoutes)
      .done();
}

}  // namespace tovrin::vpn_home
