/*
 * Reads, checks and writes one connection profile of a server. Reading goes field by field and
 * gives up at the first bad required field, while a bad TLS name only leaves that name out.
 * Writing uses the same keys and protocol names, so a profile that passed the checks can be read
 * back unchanged.
 */
#include "data/model/server_connection_profile.h"

#include <QRegularExpression>
#include <QUrl>

#include "common/text/text.h"
#include "data/model/hashing.h"
#include "data/model/text_form.h"

namespace tovrin::model {
namespace {

constexpr qsizetype kMaxAddressLength = 255;
constexpr qsizetype kMaxTlsNameLength = 253;
constexpr int kMaxPort = 65535;

const QRegularExpression& idPattern() {
  // Anchored so that the whole id must match, not just a part of it; the static is compiled once,
  // on first use.
  static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9_-]{1,64}")));
  return re;
}

const QRegularExpression& addressPattern() {
  // Without slash, at sign, question mark or hash in the set, an address cannot bring a path, user
  // name, query or fragment into the URL built in isValidAddress.
  static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(R"([a-zA-Z0-9.\-:\[\]]+)")));
  return re;
}

const QRegularExpression& tlsNamePattern() {
  // Requires at least two labels, none starting or ending with a hyphen: "a.b" matches,
  // "localhost" and "-a.b" do not. Only lower case is accepted, so callers must lower the text
  // first.
  static const QRegularExpression re(QRegularExpression::anchoredPattern(
      QStringLiteral(R"([a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+)")));
  return re;
}

std::optional<QString> stringAt(const nlohmann::ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  // A missing key and a value of another type give the same result, so callers cannot tell them
  // apart.
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

bool isValidAddress(const QString& address) {
  if (address.isEmpty() || address.size() > kMaxAddressLength) return false;
  if (!addressPattern().match(address).hasMatch()) return false;
  // The scheme is there only so that QUrl splits host and port; it is not stored. The pattern
  // alone would accept ":::", so the parse decides whether there is a real host.
  const QUrl url(QStringLiteral("tcp://") + address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const int port = url.port();
  // -1: no port given.
  return port == -1 || (port >= 1 && port <= kMaxPort);
}

}  // namespace

std::optional<ServerConnectionProfile> ServerConnectionProfile::tryFromJson(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;

  const auto id = stringAt(value, "id");
  if (!id || !idPattern().match(*id).hasMatch()) return std::nullopt;

  const auto protocolText = stringAt(value, "protocol");
  if (!protocolText) return std::nullopt;
  // The JSON spelling is needed here: "http3" is read as quic, while "quic" itself rejects the
  // profile.
  const auto protocol = vpnProtocolFromJsonName(*protocolText);
  if (!protocol) return std::nullopt;

  const auto address = stringAt(value, "address");
  if (!address || !isValidAddress(*address)) return std::nullopt;

  std::optional<QString> tlsName;
  // A missing name becomes an empty text, which the pattern refuses, so absent and malformed names
  // both leave tlsName unset.
  const QString tls = tovrin::text::trim(stringAt(value, "tls_name").value_or(QString())).toLower();
  if (tls.size() <= kMaxTlsNameLength && tlsNamePattern().match(tls).hasMatch()) tlsName = tls;

  return ServerConnectionProfile{.id = *id, .protocol = *protocol, .address = *address, .tlsName = tlsName};
}

nlohmann::ordered_json ServerConnectionProfile::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id.toStdString();
  out["protocol"] = vpnProtocolJsonName(protocol).toStdString();
  out["address"] = address.toStdString();
  // The key is left out rather than written as null when there is no TLS name.
  if (tlsName) out["tls_name"] = tlsName->toStdString();
  return out;
}

// A quic profile at host "a" without a TLS name gives "quic:a:". An unset name and an empty one
// therefore share a key.
QString ServerConnectionProfile::key() const {
  return vpnProtocolName(protocol) + u':' + address + u':' + tlsName.value_or(QString());
}

QString ServerConnectionProfile::toString() const {
  return detail::TextForm("ServerConnectionProfile")
      .field("id", id)
      .field("protocol", model::toString(protocol))
      .field("address", address)
      .field("tlsName", tlsName)
      .done();
}

size_t qHash(const ServerConnectionProfile& p, size_t seed) {
  // Unlike key(), this includes the id, as equality does: profiles that differ only in id share a
  // key but are not equal.
  return qHashMulti(seed, p.id, static_cast<int>(p.protocol), p.address, detail::hashOptional(p.tlsName));
}

}  // namespace tovrin::model
