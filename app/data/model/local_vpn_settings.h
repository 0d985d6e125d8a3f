#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "common/utils/split_tunneling_utils.h"
#include "data/model/routing_mode.h"

namespace tovrin::model {

// Declaration order is the plug-in's message form of the mode.
enum class AndroidPerAppMode {
  off,
  allowSelectedRivu,
  disallowSelectedRivu,
};

inline constexpr AndroidPerAppMode kAllAndroidPerAppModes[] = {
    AndroidPerAppMode::off, AndroidPerAppMode::allowSelectedRivu, AndroidPerAppMode::disallowSelectedRivu};

// "off", "allow_selected_rivu", "disallow_selected_rivu".
QString androidPerAppModeWireValue(AndroidPerAppMode mode);
// Trimmed, lower-cased, compared in declaration order; `off` for anything else. Never fails.
AndroidPerAppMode androidPerAppModeFromWireValue(const QString& text);
QString androidPerAppModeName(AndroidPerAppMode mode);
// "AndroidPerAppMode.off" ...
QString toString(AndroidPerAppMode mode);

struct AndroidPerAppSplitConfig {
  AndroidPerAppMode mode = AndroidPerAppMode::off;
  QStringList allowedPackages;
  QStringList disallowedPackages;

  QString toString() const;
  friend bool operator==(const AndroidPerAppSplitConfig&, const AndroidPerAppSplitConfig&) = default;
};

size_t qHash(const AndroidPerAppSplitConfig& c, size_t seed = 0);

// Device-wide VPN settings (one stored row).
struct LocalVpnSettings {
  RoutingMode routingDefaultMode = RoutingMode::vpn;
  QStringList bypassRules = {QStringLiteral("ru")};
  QStringList vpnRules;
  QStringList excludedRoutes = SplitTunnelingUtils::defaultExcludedRoutes();
  bool expertModeEnabled = false;  // stored and read back only
  bool androidPerAppCustomized = false;
  AndroidPerAppMode perAppMode = AndroidPerAppMode::off;
  QStringList allowedPackages;
  QStringList disallowedPackages;
  QStringList androidAutoDisallowedPackages;  // stored and read back only

  struct Changes {
    std::optional<RoutingMode> routingDefaultMode;
    std::optional<QStringList> bypassRules;
    std::optional<QStringList> vpnRules;
    std::optional<QStringList> excludedRoutes;
    std::optional<bool> androidPerAppCustomized;
    std::optional<AndroidPerAppMode> perAppMode;
    std::optional<QStringList> allowedPackages;
    std::optional<QStringList> disallowedPackages;
  };

  // expertModeEnabled and androidAutoDisallowedPackages always come from the receiver.
  LocalVpnSettings copyWith(const Changes& changes = {}) const;

  AndroidPerAppSplitConfig perAppSplitConfig() const {
    return AndroidPerAppSplitConfig{perAppMode, allowedPackages, disallowedPackages};
  }

  // Default mode vpn and some bypass rule that, trimmed and lower-cased, is "ru".
  bool isRussiaBypassEnabled() const;

  QString toString() const;

  friend bool operator==(const LocalVpnSettings&, const LocalVpnSettings&) = default;
};

size_t qHash(const LocalVpnSettings& s, size_t seed = 0);

}  // namespace tovrin::model
