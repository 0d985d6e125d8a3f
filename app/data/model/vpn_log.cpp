/*
 * Gives a log entry its printed form and its hash, both built from the same six fields.
 */
#include "data/model/vpn_log.h"

#include "data/model/hashing.h"
#include "data/model/text_form.h"

namespace tovrin::model {

QString toString(VpnLogAction action) {
  switch (action) {
    case VpnLogAction::bypass: return QStringLiteral("VpnLogAction.bypass");
    case VpnLogAction::tunnel: return QStringLiteral("VpnLogAction.tunnel");
    case VpnLogAction::reject: return QStringLiteral("VpnLogAction.reject");
  }
  return QString();
}

QString toString(VpnLogProtocol protocol) {
  return protocol == VpnLogProtocol::udp ? QStringLiteral("VpnLogProtocol.udp") : QStringLiteral("VpnLogProtocol.tcp");
}

QString VpnLog::toString() const {
  // The model:: qualifier is required: inside this member, plain toString finds VpnLog::toString
  // and hides the namespace overloads.
  return detail::TextForm("VpnLog")
      .field("action", model::toString(action))
      .field("protocol", model::toString(protocol))
      .field("timeStamp", timeStamp)
      .field("source", source)
      .field("destination", destination)
      .field("domain", domain)
      .done();
}

size_t qHash(const VpnLog& log, size_t seed) {
  // Uses no field that operator== ignores, so equal entries hash equally, as hashed containers
  // require.
  return qHashMulti(seed, static_cast<int>(log.action), static_cast<int>(log.protocol), log.timeStamp.micros(), log.source,
                    detail::hashOptional(log.destination), detail::hashOptional(log.domain));
}

}  // namespace tovrin::model
