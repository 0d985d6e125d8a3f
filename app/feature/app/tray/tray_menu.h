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

// The tray's picture: the program's icon until the state is known, then one per kind of state.
enum class TrayIcon { app, disconnected, busy, connected };

struct TrayMenu {
  QString tooltip;
  QList<TrayMenuItem> items;
  TrayIcon icon = TrayIcon::app;
  bool operator==(const TrayMenu&) const = default;
};

inline constexpr char kTrayProductName[] = "Tovrin VPN";

// The menu set up at start, before the VPN state is known: open and exit only, in the session's
// language.
TrayMenu initialTrayMenu(bool russian);
// `connectOffered`: whether the window's road to a connection is open (an account is signed in
// and no update is required); without it a disconnected tray offers no connect. A running tunnel
// can always be stopped.
TrayMenu buildTrayMenu(model::VpnState state, const std::optional<QString>& locationName, bool russian,
                       bool connectOffered);
TrayIcon trayIconFor(model::VpnState state);

// Trimmed; flags (regional indicator pairs) dropped code point by code point, runs of white space
// made one blank; none when nothing is left.
std::optional<QString> normalizeTrayLocationName(const std::optional<QString>& name);

// The stored name of the server whose connection key the snapshot names, else the snapshot's.
std::optional<QString> resolveSnapshotServerName(const model::VpnConnectionSnapshot& snapshot,
                                                 const QList<model::Server>& servers);

}  // namespace tovrin
