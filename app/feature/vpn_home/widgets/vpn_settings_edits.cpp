/*
 * Builds changed copies of the local VPN settings, leaving the input as it was and storing
 * nothing. Each edit fills a Changes set with the fields it replaces and hands it to copyWith.
 * Editor text is checked line by line first, so a bad line throws before a copy is made.
 */
#include "feature/vpn_home/widgets/vpn_settings_edits.h"

#include "common/text/text.h"
#include "common/utils/split_tunneling_utils.h"

namespace tovrin {

namespace {

const QString kRussia = QStringLiteral("ru");

// Trims and lowercases before comparing, so " RU " counts as the same rule as "ru".
bool isRussia(const QString& rule) { return text::trim(rule).toLower() == kRussia; }

// The lines, each checked; blank lines are fine (normalising drops them).
QStringList checkedLines(const QString& text, bool (*valid)(const QString&)) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = text::trim(lines[i]);
    if (!line.isEmpty() && !valid(line)) throw InvalidSettingsLine(static_cast<int>(i + 1), line);
  }
  return lines;
}

}  // namespace

// Dropping each spelling of "ru" before the prepend keeps switching on twice from adding it twice.
// Switching off leaves the default mode as it is.
model::LocalVpnSettings withRussiaBypass(const model::LocalVpnSettings& settings, bool enabled) {
  QStringList rules;
  for (const QString& rule : settings.bypassRules) {
    if (!isRussia(rule)) rules.append(rule);
  }
  if (enabled) rules.prepend(kRussia);
  model::LocalVpnSettings::Changes changes;
  changes.bypassRules = SplitTunnelingUtils::normalizeRules(rules);
  if (enabled) changes.routingDefaultMode = model::RoutingMode::vpn;
  return settings.copyWith(changes);
}

model::LocalVpnSettings withAdvancedDefaults(const model::LocalVpnSettings& settings) {
  model::LocalVpnSettings::Changes changes;
  changes.routingDefaultMode = model::RoutingMode::vpn;
  changes.bypassRules = QStringList{kRussia};
  changes.vpnRules = QStringList{};
  changes.excludedRoutes = SplitTunnelingUtils::defaultExcludedRoutes();
  return settings.copyWith(changes);
}

// The result refers into `settings`, which must outlive it.
const QStringList& editedExceptions(const model::LocalVpnSettings& settings) {
  return settings.routingDefaultMode == model::RoutingMode::vpn ? settings.bypassRules : settings.vpnRules;
}

model::LocalVpnSettings applyExceptionLines(const model::LocalVpnSettings& settings, const QString& text) {
  const QStringList rules = SplitTunnelingUtils::normalizeRules(checkedLines(text, &SplitTunnelingUtils::isValidRule));
  model::LocalVpnSettings::Changes changes;
  // The same mode test as in editedExceptions, so the text returns to the list it came from.
  if (settings.routingDefaultMode == model::RoutingMode::vpn) {
    changes.bypassRules = rules;
  } else {
    changes.vpnRules = rules;
  }
  return settings.copyWith(changes);
}

model::LocalVpnSettings applyRouteLines(const model::LocalVpnSettings& settings, const QString& text) {
  model::LocalVpnSettings::Changes changes;
  changes.excludedRoutes = SplitTunnelingUtils::resolveExcludedRoutes(checkedLines(text, &SplitTunnelingUtils::isValidRoute));
  return settings.copyWith(changes);
}

}  // namespace tovrin
