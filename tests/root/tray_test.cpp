#include "feature/app/tray/tray_controller.h"
#include "feature/app/tray/tray_menu.h"

#include <QAction>
#include <gtest/gtest.h>

using namespace tovrin;
using model::VpnState;
using Action = TrayMenuItem::Action;

namespace {

QStringList texts(const TrayMenu& menu) {
  QStringList out;
  for (const auto& item : menu.items) out << (item.action == Action::separator ? QStringLiteral("-") : item.text);
  return out;
}

TEST(TrayMenu, TooltipAndItemsPerState) {
  struct Row {
    VpnState state;
    bool russian;
    const char* tooltip;
    const char* toggle;
  };
  for (const Row& row : {Row{VpnState::connected, false, "Connected", "Disconnect"},
                         Row{VpnState::connecting, true, "Ждем...", "Отключить"},
                         Row{VpnState::disconnected, false, "Disconnected", "Dedezez"},
                         Row{VpnState::disconnected, true, "Отключен", "Подключить"},
                         Row{VpnState::waitingForRecovery, false, "Waiting for recovery...", "Disconnect"},
                         Row{VpnState::recovering, true, "Восстановление...", "Отключить"},
                         Row{VpnState::waitingForNetwork, false, "Waiting for network...", "Disconnect"},
                         Row{VpnState::waitingForNetwork, true, "Ожидание сети...", "Отключить"}}) {
    const TrayMenu menu = buildTrayMenu(row.state, std::nullopt, row.russian);
    EXPECT_EQ(menu.tooltip, QString::fromUtf8(row.tooltip));
    const QString open = row.russian ? QStringLiteral("Открыть Tovrin VPN") : QStringLiteral("Open Tovrin VPN");
    const QString exit = row.russian ? QStringLiteral("Выйти") : QStringLiteral("Exit");
    EXPECT_EQ(texts(menu), (QStringList{open, QStringLiteral("-"), QString::fromUtf8(row.toggle), QStringLiteral("-"), exit}));
  }
}

TEST(TrayMenu, LocationLineIsInformationOnly) {
  const TrayMenu menu = buildTrayMenu(VpnState::connected, QStringLiteral("Oslo"), false);
  ASSERT_EQ(menu.items.size(), 6);
  EXPECT_EQ(menu.items[3].text, QStringLiteral("Location: Oslo"));
  EXPECT_FALSE(menu.items[3].enabled);
  EXPECT_EQ(buildTrayMenu(VpnState::connected, QStringLiteral("Oslo"), true).items[3].text,
            QStringLiteral("Локация: Oslo"));
}

TEST(TrayMenu, LocationNameWalksCodePoints) {
  const QString flag = QString::fromUtf8("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB4");  // NO flag
  const QString lone = QString(QChar(0xD83C));                                  // a lone high surrogate
  struct Row {
    QString in;
    std::optional<QString> out;
  };
  for (const Row& row : {Row{flag + QStringLiteral("  Oslo   North "), QStringLiteral("Oslo North")},
                         Row{flag, std::nullopt},
                         Row{QStringLiteral("   "), std::nullopt},
                         Row{QStringLiteral("Oslo ") + flag + QStringLiteral(" 2"), QStringLiteral("Oslo 2")},
                         Row{QStringLiteral("A") + lone + QStringLiteral("B"), QStringLiteral("A") + lone + QStringLiteral("B")},
                         Row{QString::fromUtf8("Zürich\t\tCentral"), QString::fromUtf8("Zürich Central")}}) {
    EXPECT_EQ(normalizeTrayLocationName(row.in), row.out) << row.in.toStdString();
  }
  EXPECT_EQ(normalizeTrayLocationName(std::nullopt), std::nullopt);
}

TEST(TrayMenu, SnapshotKeyPrefersTheStoredServerName) {
  model::Server managed;
  managed.id = 4;
  managed.remoteId = QStringLiteral("r9");
  managed.name = QStringLiteral("Stored name");
  model::VpnConnectionSnapshot snapshot;
  snapshot.serverName = QStringLiteral("Plug-in name");
  snapshot.connectionKey = QStringLiteral(" managed:r9 ");
  EXPECT_EQ(resolveSnapshotServerName(snapshot, {managed}), QStringLiteral("Stored name"));
  snapshot.connectionKey = QStringLiteral("local:4");
  EXPECT_EQ(resolveSnapshotServerName(snapshot, {managed}), QStringLiteral("Plug-in name"));
  snapshot.connectionKey.reset();
  EXPECT_EQ(resolveSnapshotServerName(snapshot, {managed}), QStringLiteral("Plug-in name"));
}

TEST(TrayController, MenuActionsRunTheirHandlers) {
  QStringList ran;
  TrayController tray({.open = [&] { ran << "open"; },
                       .connect = [&] { ran << "connect"; },
                       .disconnect = [&] { ran << "disconnect"; },
                       .exit = [&] { ran << "exit"; }});
  tray.apply(initialTrayMenu());
  EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Tovrin VPN"));
  ASSERT_EQ(tray.menu().actions().size(), 2);
  EXPECT_EQ(tray.menu().actions()[0]->text(), QStringLiteral("Открыть"));
  tray.apply(buildTrayMenu(VpnState::disconnected, std::nullopt, false));
  tray.menu().findChild<QAction*>(QStringLiteral("tray-connect"))->trigger();
  tray.menu().findChild<QAction*>(QStringLiteral("tray-open"))->trigger();
  tray.menu().findChild<QAction*>(QStringLiteral("tray-exit"))->trigger();
  EXPECT_EQ(ran, (QStringList{"connect", "open", "exit"}));
  EXPECT_FALSE(tray.icon().icon().isNull());
}

}  // namespace
