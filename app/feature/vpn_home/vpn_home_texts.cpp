/*
 * Turns a failed start into a sentence for the user, chosen by the platform exception's code
 * alone.
 */
#include "feature/vpn_home/vpn_home_texts.h"

#include "corvel/models/platform_exception.h"

namespace tovrin {

std::optional<QString> vpnInTheWayText(const VpnHomeTexts& texts, std::exception_ptr failure) {
  if (!failure) return std::nullopt;
  try {
    // An exception_ptr exposes its type only by rethrowing; the catch-all keeps foreign exceptions
    // from escaping.
    std::rethrow_exception(failure);
  } catch (const PlatformException& e) {
    if (e.code() == u"vpn_already_active") return texts.vpnAlreadyActive;
    if (e.code() == u"vpn_conflict" || e.code() == u"vpn_start_timeout") return texts.disconnectOtherVpn;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace tovrin
