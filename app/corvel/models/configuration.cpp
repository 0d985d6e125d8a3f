/*
 * Gives the configuration enums their words. Each textForm builds on the matching name, so a
 * changed word shows up in both. The words for protocol and action are also what the query-log
 * reader compares incoming values with, so changing one changes what is accepted there.
 */
#include "corvel/models/configuration.h"

namespace tovrin::corvel {

namespace {
QString qualified(const char* enumName, const QString& valueName) {
  return QLatin1String(enumName) + QLatin1Char('.') + valueName;
}
}  // namespace

// The enum has a single value, so the argument is ignored; a second level would need a real choice
// here.
QString name(ConfigurationLogLevel) { return QStringLiteral("debug"); }

QString name(VpnMode value) {
  return value == VpnMode::general ? QStringLiteral("general") : QStringLiteral("selective");
}

QString name(UpStreamProtocol value) {
  return value == UpStreamProtocol::http2 ? QStringLiteral("http2") : QStringLiteral("http3");
}

QString name(ConnectionProtocol value) {
  return value == ConnectionProtocol::tcp ? QStringLiteral("tcp") : QStringLiteral("udp");
}

QString name(QueryLogAction value) {
  switch (value) {
    case QueryLogAction::bypass: return QStringLiteral("bypass");
    case QueryLogAction::tunnel: return QStringLiteral("tunnel");
    case QueryLogAction::reject: return QStringLiteral("reject");
  }
  // Reached only by a number cast to the enum that matches no enumerator; the result is a null
  // string.
  return {};
}

QString textForm(ConfigurationLogLevel value) { return qualified("ConfigurationLogLevel", name(value)); }
QString textForm(VpnMode value) { return qualified("VpnMode", name(value)); }
QString textForm(UpStreamProtocol value) { return qualified("UpStreamProtocol", name(value)); }
QString textForm(ConnectionProtocol value) { return qualified("ConnectionProtocol", name(value)); }
QString textForm(QueryLogAction value) { return qualified("QueryLogAction", name(value)); }

}  // namespace tovrin::corvel
