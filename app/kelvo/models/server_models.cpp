/*
 * Reads the loosely typed members of the server catalog, one function for each kind of value, for
 * use as custom rules in the record field tables. Single values fall back to a default when they
 * are absent or not understood. Connection profiles are treated more strictly: an entry passes
 * type, pattern, length and address checks and is then rebuilt from its known members, or it is
 * skipped without failing the list.
 */
#include "kelvo/models/server_models.h"

#include "common/text/text.h"

#include <QRegularExpression>
#include <QHostAddress>

namespace tovrin::kelvo {
namespace {

constexpr int kMaxConnectionProfiles = 3;
constexpr int kMaxAddressLength = 255;
constexpr int kMaxTlsNameLength = 253;

QString lowerTrimmed(const Json* v) { return text::trim(read::requiredString(v)).toLower(); }

// "tcp://" + address must parse as a URI authority with a host: a bracketed IPv6 literal or a
// name without ":", then an optional ":port" whose digits, when present, lie in 1..65535.
bool addressParses(const QString& address) {
  QString host;
  // Keeps its leading colon: "[::1]:443" splits into host "[::1]" and rest ":443", while "[::1]x"
  // is refused below because its rest starts with something else.
  QString rest;
  if (address.startsWith(u'[')) {
    const qsizetype close = address.indexOf(u']');
    if (close < 0) return false;
    const QHostAddress literal(address.mid(1, close - 1));
    // An IPv4 address in brackets is refused here.
    if (literal.protocol() != QAbstractSocket::IPv6Protocol) return false;
    host = address.left(close + 1);
    rest = address.mid(close + 1);
  } else {
    // Cutting at the first colon rules out IPv6 without brackets: "::1" has an empty host, and
    // "fe80::1" leaves ":1" as digits, which fails the digit check.
    const qsizetype colon = address.indexOf(u':');
    host = colon < 0 ? address : address.left(colon);
    rest = colon < 0 ? QString() : address.mid(colon);
    if (host.contains(u'[') || host.contains(u']')) return false;
  }
  if (host.isEmpty()) return false;
  // A bare colon at the end counts as no port.
  if (rest.isEmpty() || rest == u":") return true;
  if (!rest.startsWith(u':')) return false;
  const QString digits = rest.mid(1);
  for (QChar c : digits) {
    if (c < u'0' || c > u'9') return false;
  }
  bool ok = false;
  // More than six digits skip the conversion and leave ok false, so "000443" is port 443 but
  // "0000443" is refused.
  const qlonglong port = digits.size() > 6 ? 0 : digits.toLongLong(&ok);
  return ok && port >= 1 && port <= 65535;
}

}  // namespace

QString upstreamProtocolFromJson(const Json& o, std::string_view k) {
  QString t = text::trim(read::requiredString(read::at(o, k)));
  // Other text passes through in its own case, with no check against known protocols.
  return t.isEmpty() ? QStringLiteral("http2") : t;
}

// Only a clear no makes a server unavailable: false, zero, or the text "false", "0" or "no" in any
// case. Blank text, "off", lists and objects all count as available.
bool isAvailableFromJson(const Json& o, std::string_view k) {
  const Json* v = read::at(o, k);
  if (!v) return true;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const QString t = text::trim(QString::fromStdString(v->get_ref<const std::string&>())).toLower();
    if (t == u"false" || t == u"0" || t == u"no") return false;
    return true;
  }
  return true;
}

QString loadLevelFromJson(const Json& o, std::string_view k) {
  const Json* v = read::at(o, k);
  if (!v) return QStringLiteral("unknown");
  const QString t = lowerTrimmed(v);
  // " Green " gives "green"; "orange" gives "unknown".
  if (t == u"green" || t == u"yellow" || t == u"red" || t == u"unknown") return t;
  return QStringLiteral("unknown");
}

QString serverTypeFromJson(const Json& o, std::string_view k) {
  const Json* v = read::at(o, k);
  const QString t = v ? lowerTrimmed(v) : QString();
  return t.isEmpty() ? QStringLiteral("quillon") : t;
}

QString routingDefaultModeFromJson(const Json& o, std::string_view k) {
  const Json* v = read::at(o, k);
  return (v && lowerTrimmed(v) == u"bypass") ? QStringLiteral("bypass") : QStringLiteral("vpn");
}

// Zero stands both for a missing rank and for text that does not parse as an integer.
std::int64_t rankFromJson(const Json& o, std::string_view k) {
  const Json* v = read::at(o, k);
  if (!v) return 0;
  if (v->is_number()) return read::truncateNumber(*v);
  return read::parseIntText(read::textForm(*v)).value_or(0);
}

std::vector<Json> connectionProfilesFromJson(const Json& o, std::string_view k) {
  static const QRegularExpression kId = text::anchored(QStringLiteral("[a-zA-Z0-9_-]{1,64}"));
  static const QRegularExpression kAddress = text::anchored(QStringLiteral("[a-zA-Z0-9.\\-:\\[\\]]+"));
  // Requires at least one dot, so "localhost" does not match, and lower case, which is why the
  // name is lowered before the match.
  static const QRegularExpression kTlsName =
      text::anchored(QStringLiteral("[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+"));

  std::vector<Json> out;
  const Json* list = read::at(o, k);
  if (!list || !list->is_array()) return out;
  QStringList seenIds;
  int considered = 0;
  for (const Json& e : *list) {
    // Counts entries looked at, not entries kept: three bad ones followed by a good one give an
    // empty result.
    if (considered++ >= kMaxConnectionProfiles) break;
    if (!e.is_object()) continue;
    const Json* id = read::at(e, "id");
    const Json* protocol = read::at(e, "protocol");
    const Json* address = read::at(e, "address");
    if (!id || !id->is_string() || !protocol || !protocol->is_string() || !address || !address->is_string()) continue;
    const QString idText = QString::fromStdString(id->get_ref<const std::string&>());
    const QString protocolText = QString::fromStdString(protocol->get_ref<const std::string&>());
    const QString addressText = QString::fromStdString(address->get_ref<const std::string&>());
    if (!kId.match(idText).hasMatch()) continue;
    if (protocolText != u"http2" && protocolText != u"http3") continue;
    if (addressText.isEmpty() || addressText.size() > kMaxAddressLength || !kAddress.match(addressText).hasMatch()) {
      continue;
    }
    if (!addressParses(addressText)) continue;
    // Comes after the other checks so that a rejected entry does not use up its id; among valid
    // entries the first one wins.
    if (seenIds.contains(idText)) continue;
    seenIds << idText;

    Json profile = Json::object();
    profile["id"] = *id;
    profile["protocol"] = *protocol;
    profile["address"] = *address;
    const Json* tls = read::at(e, "tls_name");
    const QString tlsName =
        (tls && tls->is_string()) ? text::trim(QString::fromStdString(tls->get_ref<const std::string&>())).toLower()
                                  : QString();
    // A bad or missing name costs only this member, and the profile is still kept.
    if (tlsName.size() <= kMaxTlsNameLength && kTlsName.match(tlsName).hasMatch()) {
      profile["tls_name"] = tlsName.toStdString();
    }
    out.push_back(std::move(profile));
  }
  return out;
}

std::map<QString, QString> mirrorKeysFromJson(const Json& o, std::string_view k) {
  std::map<QString, QString> out;
  const Json* v = read::at(o, k);
  if (!v || !v->is_object()) return out;
  for (const auto& [key, value] : v->items()) {
    // Values are not trimmed, so text made only of spaces is kept.
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      out[QString::fromStdString(key)] = QString::fromStdString(value.get_ref<const std::string&>());
    }
  }
  return out;
}

}  // namespace tovrin::kelvo
