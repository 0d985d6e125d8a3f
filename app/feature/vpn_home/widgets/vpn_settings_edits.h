#pragma once

#include "data/model/local_vpn_settings.h"

#include <QString>
#include <stdexcept>

namespace tovrin {

// A line of the lines editor that is not a rule the tunnel can read; `line` counts from 1.
class InvalidSettingsLine : public std::runtime_error {
 public:
  InvalidSettingsLine(int line, QString text)
      : std::runtime_error("invalid settings line"), line_(line), text_(std::move(text)) {}
  int line() const { return line_; }
  const QString& text() const { return text_; }

 private:
  int line_;
  QString text_;
};

// The switch "Russian services without turning VPN off": "ru" first when on, gone when off;
// turning it on also makes VPN the default mode.
model::LocalVpnSettings withRussiaBypass(const model::LocalVpnSettings& settings, bool enabled);
// Advanced settings back to the defaults; the expert flag and the per-app fields stay.
model::LocalVpnSettings withAdvancedDefaults(const model::LocalVpnSettings& settings);
// The list the exceptions editor works on: the bypass rules in mode vpn, else the VPN rules.
const QStringList& editedExceptions(const model::LocalVpnSettings& settings);
// The editor's text as exception rules (or routes); throws InvalidSettingsLine at the first
// line that is not one.
model::LocalVpnSettings applyExceptionLines(const model::LocalVpnSettings& settings, const QString& text);
model::LocalVpnSettings applyRouteLines(const model::LocalVpnSettings& settings, const QString& text);

}  // namespace tovrin
