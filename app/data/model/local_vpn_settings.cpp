/*
 * Holds the text mappings of the per-app mode and the copying, hashing and printing of the
 * device-wide VPN settings. The mode has two spellings: the wire value with underscores, which can
 * be read back, and the camel-case name, which here only feeds the text forms. The hashes cover
 * the same fields as the defaulted equality operators, so a field added to a struct belongs in its
 * hash and text form too.
 */
#include "data/model/local_vpn_settings.h"

#include "common/text/text.h"
#include "data/model/text_form.h"

namespace tovrin::model {

QString androidPerAppModeWireValue(AndroidPerAppMode mode) {
  switch (mode) {
    case AndroidPerAppMode::off: return QStringLiteral("off");
    case AndroidPerAppMode::allowSelectedRivu: return QStringLiteral("allow_selected_rivu");
    case AndroidPerAppMode::disallowSelectedRivu: return QStringLiteral("disallow_selected_rivu");
  }
  // Reached only when the enum holds a value outside its declared members; such a value is written
  // as off.
  return QStringLiteral("off");
}

AndroidPerAppMode androidPerAppModeFromWireValue(const QString& text) {
  // The input is normalised once and the wire values are already lower case, so " OFF " matches
  // "off". The camel-case "allowSelectedRivu" becomes "allowselectedrivu", matches no wire value
  // and falls back to off.
  const QString normal = tovrin::text::trim(text).toLower();
  for (AndroidPerAppMode mode : kAllAndroidPerAppModes) {
    if (androidPerAppModeWireValue(mode) == normal) return mode;
  }
  return AndroidPerAppMode::off;
}

QString androidPerAppModeName(AndroidPerAppMode mode) {
  switch (mode) {
    case AndroidPerAppMode::off: return QStringLiteral("off");
    case AndroidPerAppMode::allowSelectedRivu: return QStringLiteral("allowSelectedRivu");
    case AndroidPerAppMode::disallowSelectedRivu: return QStringLiteral("disallowSelectedRivu");
  }
  return QString();
}

QString toString(AndroidPerAppMode mode) { return QStringLiteral("AndroidPerAppMode.") + androidPerAppModeName(mode); }

QString AndroidPerAppSplitConfig::toString() const {
  return detail::TextForm("AndroidPerAppSplitConfig")
      .field("mode", model::toString(mode))
      .field("allowedPackages", allowedPackages)
      .field("disallowedPackages", disallowedPackages)
      .done();
}

size_t qHash(const AndroidPerAppSplitConfig& c, size_t seed) {
  return qHashMulti(seed, static_cast<int>(c.mode), c.allowedPackages, c.disallowedPackages);
}

// Starts from a full copy and overwrites only the values that are present. A present but empty
// list counts as a change: passing an empty bypassRules clears the rules, while leaving it unset
// keeps them.
LocalVpnSettings LocalVpnSettings::copyWith(const Changes& c) const {
  LocalVpnSettings copy = *this;
  if (c.routingDefaultMode) copy.routingDefaultMode = *c.routingDefaultMode;
  if (c.bypassRules) copy.bypassRules = *c.bypassRules;
  if (c.vpnRules) copy.vpnRules = *c.vpnRules;
  if (c.excludedRoutes) copy.excludedRoutes = *c.excludedRoutes;
  if (c.androidPerAppCustomized) copy.androidPerAppCustomized = *c.androidPerAppCustomized;
  if (c.perAppMode) copy.perAppMode = *c.perAppMode;
  if (c.allowedPackages) copy.allowedPackages = *c.allowedPackages;
  if (c.disallowedPackages) copy.disallowedPackages = *c.disallowedPackages;
  return copy;
}

bool LocalVpnSettings::isRussiaBypassEnabled() const {
  // With default mode bypass the answer is false even if "ru" is listed.
  if (routingDefaultMode != RoutingMode::vpn) return false;
  for (const QString& rule : bypassRules) {
    // The whole rule must match: " RU " counts, but ".ru" and "example.ru" do not.
    if (tovrin::text::trim(rule).toLower() == QStringLiteral("ru")) return true;
  }
  return false;
}

QString LocalVpnSettings::toString() const {
  return detail::TextForm("LocalVpnSettings")
      .field("routingDefaultMode", model::toString(routingDefaultMode))
      .field("bypassRules", bypassRules)
      .field("vpnRules", vpnRules)
      .field("excludedRoutes", excludedRoutes)
      .field("expertModeEnabled", expertModeEnabled)
      .field("androidPerAppCustomized", androidPerAppCustomized)
      .field("perAppMode", model::toString(perAppMode))
      .field("allowedPackages", allowedPackages)
      .field("disallowedPackages", disallowedPackages)
      .field("androidAutoDisallowedPackages", androidAutoDisallowedPackages)
      .done();
}

size_t qHash(const LocalVpnSettings& s, size_t seed) {
  size_t h = qHashMulti(seed, static_cast<int>(s.routingDefaultMode), s.bypassRules, s.vpnRules, s.excludedRoutes,
                        s.expertModeEnabled, s.androidPerAppCustomized);
  // The first hash is the seed of the second, so the result depends on both groups of fields.
  return qHashMulti(h, static_cast<int>(s.perAppMode), s.allowedPackages, s.disallowedPackages,
                    s.androidAutoDisallowedPackages);
}

}  // namespace tovrin::model
