/*
 * Builds the tray's tooltip, icon kind and menu items as plain values from the VPN state, the
 * language, an optional location name and whether connecting is offered. The location name is
 * cleaned of flag symbols and extra white space before it becomes a menu line. A separate lookup
 * picks the server name for a connection snapshot, preferring the stored server list to the
 * snapshot's own name. No function keeps state between calls, so equal arguments give equal menus.
 */
#include "feature/app/tray/tray_menu.h"

#include "common/l10n/localized_texts.h"
#include "common/text/text.h"

namespace tovrin {
namespace {

// kEn and kRu fill these fields by position and all are strings, so a field moved or inserted here
// without the same change in both tables would compile and show the wrong text.
struct TrayTexts {
  QString open;
  QString connect;
  QString disconnect;
  QString exit;
  QString location;
  QString connected;
  QString connecting;
  QString disconnected;
  QString waitingForRecovery;
  QString recovering;
  QString waitingForNetwork;
};

const TrayTexts kEn{QStringLiteral("Open"),
                    QStringLiteral("Connect"),
                    QStringLiteral("Disconnect"),
                    QStringLiteral("Exit"),
                    QStringLiteral("Location: "),
                    QStringLiteral("Connected"),
                    QStringLiteral("Connecting..."),
                    QStringLiteral("Disconnected"),
                    QStringLiteral("Waiting for recovery..."),
                    QStringLiteral("Recovering..."),
                    QStringLiteral("Waiting for network...")};
const TrayTexts kRu{QStringLiteral("Открыть"),
                    QStringLiteral("Подключить"),
                    QStringLiteral("Отключить"),
                    QStringLiteral("Выйти"),
                    QStringLiteral("Локация: "),
                    QStringLiteral("Подключено"),
                    QStringLiteral("Ждем..."),
                    QStringLiteral("Отключен"),
                    QStringLiteral("Ждем..."),
                    QStringLiteral("Восстановление..."),
                    QStringLiteral("Ожидание сети...")};

// The range holds 26 code points, one per letter A to Z, and a flag is two of them: DE is 1F1E9
// followed by 1F1EA. They lie above FFFF, so each takes two UTF-16 units in a QString.
constexpr char32_t kFirstRegionalIndicator = 0x1F1E6;
constexpr char32_t kLastRegionalIndicator = 0x1F1FF;

QString tooltipFor(model::VpnState state, const TrayTexts& t) {
  switch (state) {
    case model::VpnState::connected:
      return t.connected;
    case model::VpnState::connecting:
      return t.connecting;
    case model::VpnState::disconnected:
      return t.disconnected;
    case model::VpnState::waitingForRecovery:
      return t.waitingForRecovery;
    case model::VpnState::recovering:
      return t.recovering;
    case model::VpnState::waitingForNetwork:
      return t.waitingForNetwork;
  }
  // A value outside the enum reads as disconnected, as it does in trayIconFor().
  return t.disconnected;
}

// The menus built once the state is known carry the product name after the verb; the initial menu
// shows the bare verb.
QString openText(const TrayTexts& t) { return t.open + QLatin1Char(' ') + QString::fromLatin1(kTrayProductName); }

}  // namespace

TrayMenu initialTrayMenu(bool russian) {
  const TrayTexts& t = russian ? kRu : kEn;
  return TrayMenu{QString::fromLatin1(kTrayProductName),
                  {{TrayMenuItem::Action::open, t.open, true}, {TrayMenuItem::Action::exit, t.exit, true}},
                  TrayIcon::app};
}

TrayIcon trayIconFor(model::VpnState state) {
  switch (state) {
    case model::VpnState::connected:
      return TrayIcon::connected;
    case model::VpnState::disconnected:
      return TrayIcon::disconnected;
    // The in-between states share one picture, so only the tooltip tells them apart.
    case model::VpnState::connecting:
    case model::VpnState::waitingForRecovery:
    case model::VpnState::recovering:
    case model::VpnState::waitingForNetwork:
      return TrayIcon::busy;
  }
  return TrayIcon::disconnected;
}

TrayMenu buildTrayMenu(model::VpnState state, const std::optional<QString>& locationName, bool russian,
                       bool connectOffered) {
  const TrayTexts& t = russian ? kRu : kEn;
  TrayMenu menu;
  menu.tooltip = tooltipFor(state, t);
  menu.icon = trayIconFor(state);
  menu.items.append({TrayMenuItem::Action::open, openText(t), true});
  // The VPN lines are gathered apart so that their separator appears only when there are some.
  // Disconnected with no offer and no location gives open, separator, exit; connected with a
  // location gives open, separator, disconnect, location, separator, exit.
  QList<TrayMenuItem> vpn;
  // connectOffered is not consulted here: a connection under way can be stopped even when a new
  // one could not be started.
  if (state != model::VpnState::disconnected) {
    vpn.append({TrayMenuItem::Action::disconnect, t.disconnect, true});
  } else if (connectOffered) {
    vpn.append({TrayMenuItem::Action::connect, t.connect, true});
  }
  if (const std::optional<QString> location = normalizeTrayLocationName(locationName)) {
    // The location line is for reading only, so it is disabled and carries no action.
    vpn.append({TrayMenuItem::Action::none, t.location + *location, false});
  }
  if (!vpn.isEmpty()) {
    menu.items.append({TrayMenuItem::Action::separator, {}, true});
    menu.items.append(vpn);
  }
  menu.items.append({TrayMenuItem::Action::separator, {}, true});
  menu.items.append({TrayMenuItem::Action::exit, t.exit, true});
  return menu;
}

// Walks the name by code point. A German flag followed by " Berlin  Mitte" loses both indicators,
// keeps one blank of each run to give " Berlin Mitte", and the last trim leaves "Berlin Mitte".
std::optional<QString> normalizeTrayLocationName(const std::optional<QString>& name) {
  if (!name) return std::nullopt;
  const QString trimmed = text::trim(*name);
  if (trimmed.isEmpty()) return std::nullopt;
  QString kept;
  bool inSpace = false;
  for (qsizetype i = 0; i < trimmed.size(); ++i) {
    const QChar c = trimmed.at(i);
    char32_t codePoint = c.unicode();
    qsizetype width = 1;
    if (c.isHighSurrogate() && i + 1 < trimmed.size() && trimmed.at(i + 1).isLowSurrogate()) {
      codePoint = QChar::surrogateToUcs4(c, trimmed.at(i + 1));
      width = 2;
    }
    // inSpace is left unchanged when an indicator is dropped, so "A", blank, flag, blank, "B"
    // becomes "A B" with one blank. The extra step of width - 1, with the loop's own increment,
    // passes both units of the pair.
    if (codePoint >= kFirstRegionalIndicator && codePoint <= kLastRegionalIndicator) {
      i += width - 1;
      continue;
    }
    // Tabs, line breaks and no-break spaces count as white space too and become a plain blank,
    // which keeps the name on one menu line.
    if (width == 1 && c.isSpace()) {
      if (!inSpace) kept.append(QLatin1Char(' '));
      inSpace = true;
      continue;
    }
    inSpace = false;
    kept.append(trimmed.mid(i, width));  // a lone surrogate stays as it is
    i += width - 1;
  }
  // Dropping a flag at either end can expose a blank that the first trim could not reach, and a
  // name made only of flags is empty by now.
  kept = kept.trimmed();
  if (kept.isEmpty()) return std::nullopt;
  return kept;
}

std::optional<QString> resolveSnapshotServerName(const model::VpnConnectionSnapshot& snapshot,
                                                 const QList<model::Server>& servers) {
  const QString key = snapshot.connectionKey ? text::trim(*snapshot.connectionKey) : QString();
  // Without a usable key there is nothing to compare, so the snapshot's own name stands.
  if (key.isEmpty()) return snapshot.serverName;
  for (const model::Server& server : servers) {
    // The key is derived from each server's two ids and must equal the trimmed one exactly; the
    // first match wins.
    if (model::vpnConnectionKeyForServer(server.id, server.remoteId) == key) return server.name;
  }
  return snapshot.serverName;
}

}  // namespace tovrin
