#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>

#include "common/errors/format_exception.h"
#include "data/datasources/local_sources/server_data_source.h"
#include "data/model/vpn_protocol.h"

namespace tovrin::vpn_home {

// A server brought in by a "zq://" link, in the form the server repository's addNewServer takes.
struct ParsedEndpointConfig {
  QString name;
  ServerValues server;

  // Leaves out the password.
  QString toString() const;
};

// Reads "zq://" server-import links: scheme, "://", then a base64url record of tag-length-value
// entries (QUIC-style variable-length integers).
//
// Attack surface: the text comes from whoever the user copied it from. The parser holds no state
// and touches nothing; every length is checked against what is left before anything is read, so
// a hostile link can only fail with a FormatException. The result carries a password: callers must
// not log the server values (toString() hides it).
class QuillonDeepLinkParser {
 public:
  // None for a link of another scheme; FormatException for a malformed one (base64 and UTF-8
  // failures included).
  std::optional<ParsedEndpointConfig> tryParse(const QString& link) const;

 private:
  struct VarIntReadResult {
    std::uint64_t value = 0;
    qsizetype nextOffset = 0;
  };
  using TlvMap = std::map<std::uint64_t, QList<QByteArray>>;

  static QString extractScheme(const QString& link);
  static QString extractPayload(const QString& link);
  static QByteArray decodePayload(const QString& payload);
  static TlvMap parseTlv(QByteArrayView bytes);
  static VarIntReadResult readVarInt(QByteArrayView bytes, qsizetype offset);
  static QString readRequiredUtf8(const TlvMap& map, std::uint64_t tag, const char* fieldName);
  static std::optional<QString> readOptionalUtf8(const TlvMap& map, std::uint64_t tag);
  static QStringList readRepeatedUtf8(const TlvMap& map);
  static model::VpnProtocol readProtocol(const QList<QByteArray>* values);
};

}  // namespace tovrin::vpn_home
