#pragma once

#include "data/model/server.h"
#include "data/model/vpn_connection_snapshot.h"
#include "data/model/vpn_state.h"

#include <QList>
#include <QString>
#include <optional>

namespace tovrin {

// What the tray shows, built from the VPN state and the location; no widgets.
struct TrayMenuItem {
  enum class Action { open, connect, disconnect, none, exit, separator };
  Action action = Action::none;
  QString text;
  bool enabled = true;
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenu {
  QString tooltip;
  QList<TrayMenuItem> items;
  bool operator==(const TrayMenu&) const = default;
};

inline constexpr char kTrayProductName[] = "Tovrin VPN";

// The menu set up at start, before the VPN state is known: Russian open and exit only.
TrayMenu initialTrayMenu();
TrayMenu buildTrayMenu(model::VpnState state, const std::optional<QString>& locationName, bool russian);

// Trimmed; flags (regional indicator pairs) dropped code point by code point, runs of white space
// made one blank; none when nothing is left.
std::optional<QString> normalizeTrayLocationName(const std::optional<QString>& name);

// The stored name of the server whose connection key the snapshot names, else the snapshot's.
std::optional<QString> resolveSnapshotServerName(const model::VpnConnectionSnapshot& snapshot,
                                                 const QList<model::Server>& servers);

}  // namespace tovrin
