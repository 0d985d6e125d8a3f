/*
 * Builds the default routing profile and provides copying, printing and hashing for profiles. The
 * hash covers all five fields, as equality does, so two profiles with the same rules but different
 * ids are not equal.
 */
#include "data/model/routing_profile.h"

#include "data/model/hashing.h"
#include "data/model/text_form.h"

namespace tovrin::model {

RoutingProfile RoutingProfile::defaultProfile() {
  RoutingProfile p;
  p.id = 0;
  p.name = QStringLiteral("Default profile");
  p.defaultMode = RoutingMode::vpn;
  return p;
}

RoutingProfile RoutingProfile::copyWith(std::optional<QStringList> newBypassRules,
                                        std::optional<RoutingMode> newDefaultMode,
                                        std::optional<QStringList> newVpnRules) const {
  // An empty list that is passed in replaces the old rules, so it clears them; only nullopt keeps
  // them. The initialisers must follow the field order of the struct.
  return RoutingProfile{
      .id = id,
      .name = name,
      .defaultMode = newDefaultMode.value_or(defaultMode),
      .bypassRules = newBypassRules ? *newBypassRules : bypassRules,
      .vpnRules = newVpnRules ? *newVpnRules : vpnRules,
  };
}

QString RoutingProfile::toString() const {
  return detail::TextForm("RoutingProfile")
      .field("id", id)
      .field("name", name)
      .field("defaultMode", model::toString(defaultMode))
      .field("bypassRules", bypassRules)
      .field("vpnRules", vpnRules)
      .done();
}

size_t qHash(const RoutingProfile& p, size_t seed) {
  return qHashMulti(seed, p.id, p.name, static_cast<int>(p.defaultMode), p.bypassRules, p.vpnRules);
}

}  // namespace tovrin::model
