/*
 * Checks the tray from its plain menu model up to the shown icon. A VPN state, an optional
 * location and the language go into buildTrayMenu or initialTrayMenu; the TrayMenu that comes out
 * is either compared as data or handed to TrayController::apply, whose effect is read back from
 * the icon and the menu's actions. The model tests need no files, while the controller tests and
 * the picture tests take BrandIcons from the program's folder and compare rendered pixels.
 */
#include "feature/app/tray/tray_controller.h"
#include "feature/app/tray/tray_menu.h"

#include <QAction>
#include <gtest/gtest.h>

using namespace tovrin;
using model::VpnState;
using Action = TrayMenuItem::Action;

namespace {

// Flattens a menu to one string per item, so a single comparison covers the words, their order and
// the place of the separators. The enabled flag is lost here and needs a check of its own.
QStringList texts(const TrayMenu& menu) {
  QStringList out;
  for (const auto& item : menu.items) out << (item.action == Action::separator ? QStringLiteral("-") : item.text);
  return out;
}

TEST(TrayMenu, TooltipIconAndItemsPerStateLanguageAndSession) {
  struct Row {
    VpnState state;
    bool russian;
    // Matters while disconnected only: the waitingForNetwork row passes false and still expects
    // "Disconnect".
    bool connectOffered;
    const char* tooltip;
    TrayIcon icon;
    const char* toggle;  // empty: no connect or disconnect item
  };
  for (const Row& row : {Row{VpnState::connected, false, true, "Connected", TrayIcon::connected, "Disconnect"},
                         Row{VpnState::connecting, true, true, "Ждем...", TrayIcon::busy, "Отключить"},
                         Row{VpnState::disconnected, false, true, "Disconnected", TrayIcon::disconnected, "Connect"},
                         Row{VpnState::disconnected, true, true, "Отключен", TrayIcon::disconnected, "Подключить"},
                         // Signed out or an update required: nothing to connect with.
                         Row{VpnState::disconnected, false, false, "Disconnected", TrayIcon::disconnected, ""},
                         Row{VpnState::disconnected, true, false, "Отключен", TrayIcon::disconnected, ""},
                         // A running tunnel can always be stopped.
                         Row{VpnState::connected, true, false, "Подключено", TrayIcon::connected, "Отключить"},
                         Row{VpnState::waitingForRecovery, false, true, "Waiting for recovery...", TrayIcon::busy, "Disconnect"},
                         Row{VpnState::recovering, true, true, "Восстановление...", TrayIcon::busy, "Отключить"},
                         Row{VpnState::waitingForNetwork, false, false, "Waiting for network...", TrayIcon::busy, "Disconnect"},
                         Row{VpnState::waitingForNetwork, true, true, "Ожидание сети...", TrayIcon::busy, "Отключить"}}) {
    // No location is given, so the menu has no location line and comes to three or five items.
    const TrayMenu menu = buildTrayMenu(row.state, std::nullopt, row.russian, row.connectOffered);
    // The table holds UTF-8 bytes, Cyrillic included, so they are decoded before the comparison.
    EXPECT_EQ(menu.tooltip, QString::fromUtf8(row.tooltip));
    EXPECT_EQ(menu.icon, row.icon) << row.tooltip;
    const QString open = row.russian ? QStringLiteral("Открыть Tovrin VPN") : QStringLiteral("Open Tovrin VPN");
    const QString exit = row.russian ? QStringLiteral("Выйти") : QStringLiteral("Exit");
    // A first character of zero means an empty string. The second separator goes away together
    // with the toggle: the menu is then open, "-", exit, and not two separators in a row.
    const QStringList expected = *row.toggle == 0
                                     ? QStringList{open, QStringLiteral("-"), exit}
                                     : QStringList{open, QStringLiteral("-"), QString::fromUtf8(row.toggle),
                                                   QStringLiteral("-"), exit};
    EXPECT_EQ(texts(menu), expected) << row.tooltip << " offered " << row.connectOffered;
  }
}

// Before any state is applied the menu has just two items without a separator, shorter words than
// buildTrayMenu uses ("Open", not "Open Tovrin VPN"), and the app picture instead of a state's
// picture.
TEST(TrayMenu, FirstMenuSpeaksTheSessionsLanguage) {
  EXPECT_EQ(texts(initialTrayMenu(false)), (QStringList{QStringLiteral("Open"), QStringLiteral("Exit")}));
  EXPECT_EQ(texts(initialTrayMenu(true)), (QStringList{QStringLiteral("Открыть"), QStringLiteral("Выйти")}));
  EXPECT_EQ(initialTrayMenu(false).icon, TrayIcon::app);
  EXPECT_EQ(initialTrayMenu(false).tooltip, QStringLiteral("Tovrin VPN"));
}

TEST(TrayMenu, LocationLineIsInformationOnly) {
  const TrayMenu menu = buildTrayMenu(VpnState::connected, QStringLiteral("Oslo"), false, true);
  // One more than the five items of a connected menu without a location. It is an ASSERT because
  // the next lines index items[3].
  ASSERT_EQ(menu.items.size(), 6);
  EXPECT_EQ(menu.items[3].text, QStringLiteral("Location: Oslo"));
  EXPECT_FALSE(menu.items[3].enabled);
  // connectOffered is false here, yet the index stays 3: a connected menu keeps its "Disconnect"
  // item, so nothing moves up.
  EXPECT_EQ(buildTrayMenu(VpnState::connected, QStringLiteral("Oslo"), true, false).items[3].text,
            QStringLiteral("Локация: Oslo"));
}

TEST(TrayMenu, LocationNameWalksCodePoints) {
  // Two code points of four UTF-8 bytes each, which QString stores as two surrogate pairs. A walk
  // over single QChars would meet four halves and could not tell the flag from other text.
  const QString flag = QString::fromUtf8("\xF0\x9F\x87\xB3\xF0\x9F\x87\xB4");  // NO flag
  const QString lone = QString(QChar(0xD83C));                                  // a lone high surrogate
  struct Row {
    QString in;
    std::optional<QString> out;
  };
  // Flags are dropped, each run of spaces or tabs becomes one space and the ends are trimmed.
  // Dropping the flag from "Oslo", flag, "2" leaves two spaces side by side, which must still end
  // as one. When nothing remains the result is nullopt, not an empty string. A lone surrogate is
  // no flag and stays where it was.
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
  // The id and the remote id differ, so the test shows which of them a key is matched against.
  managed.id = 4;
  managed.remoteId = QStringLiteral("r9");
  managed.name = QStringLiteral("Stored name");
  model::VpnConnectionSnapshot snapshot;
  snapshot.serverName = QStringLiteral("Plug-in name");
  // The spaces around the key must not spoil the match; "managed:r9" then finds the server by its
  // remoteId.
  snapshot.connectionKey = QStringLiteral(" managed:r9 ");
  EXPECT_EQ(resolveSnapshotServerName(snapshot, {managed}), QStringLiteral("Stored name"));
  // The number equals the server's id, but this server has a remoteId and is not found under a
  // "local:" key, so the snapshot's own name is used.
  snapshot.connectionKey = QStringLiteral("local:4");
  EXPECT_EQ(resolveSnapshotServerName(snapshot, {managed}), QStringLiteral("Plug-in name"));
  snapshot.connectionKey.reset();
  EXPECT_EQ(resolveSnapshotServerName(snapshot, {managed}), QStringLiteral("Plug-in name"));
}

TEST(TrayController, MenuActionsRunTheirHandlers) {
  // Declared before the controller, so it outlives the handlers that capture it by reference.
  QStringList ran;
  TrayController tray({.open = [&] { ran << "open"; },
                       .connect = [&] { ran << "connect"; },
                       .disconnect = [&] { ran << "disconnect"; },
                       .exit = [&] { ran << "exit"; }},
                      BrandIcons(BrandIcons::programFolder()));
  tray.apply(initialTrayMenu(true));
  EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Tovrin VPN"));
  ASSERT_EQ(tray.menu().actions().size(), 2);
  EXPECT_EQ(tray.menu().actions()[0]->text(), QStringLiteral("Открыть"));
  tray.apply(buildTrayMenu(VpnState::disconnected, std::nullopt, false, true));
  // Actions are looked up by object name, which does not depend on the menu's language, and only
  // after the second apply, because the initial menu has no connect item.
  tray.menu().findChild<QAction*>(QStringLiteral("tray-connect"))->trigger();
  tray.menu().findChild<QAction*>(QStringLiteral("tray-open"))->trigger();
  tray.menu().findChild<QAction*>(QStringLiteral("tray-exit"))->trigger();
  // The order is that of the triggers, and no event loop ran in between: each handler is called
  // directly from its trigger.
  EXPECT_EQ(ran, (QStringList{"connect", "open", "exit"}));
  // The icon follows the state.
  const BrandIcons icons(BrandIcons::programFolder());
  // QIcon has no comparison of its own, so both icons are drawn at the same size and their pixels
  // compared.
  const auto picture = [](const QIcon& icon) { return icon.pixmap(22, 22).toImage(); };
  EXPECT_EQ(picture(tray.icon().icon()), picture(*icons.load(TrayIcon::disconnected)));
  tray.apply(buildTrayMenu(VpnState::connected, std::nullopt, false, true));
  EXPECT_EQ(picture(tray.icon().icon()), picture(*icons.load(TrayIcon::connected)));
}

// A server named with "&" shows the character: the menu takes no shortcut letter from a name.
TEST(TrayController, LocationWithAnAmpersandShowsIt) {
  TrayController tray({}, BrandIcons(BrandIcons::programFolder()));
  // The character stands between letters, already doubled, and at the very end, where no letter
  // follows it.
  for (const QString& name : {QStringLiteral("R&D Lab"), QStringLiteral("A && B"), QStringLiteral("Tail&")}) {
    tray.apply(buildTrayMenu(VpnState::connected, name, false, true));
    const QAction* location = tray.menu().findChild<QAction*>(QStringLiteral("tray-location"));
    ASSERT_TRUE(location);
    // The words the menu draws, and no mnemonic key made of a letter of the name.
    EXPECT_EQ(location->iconText(), QStringLiteral("Location: ") + name);
    // Left as it is, "R&D Lab" would make Alt+D a mnemonic. A doubled "&&" is drawn as one
    // character and gives no key.
    EXPECT_TRUE(QKeySequence::mnemonic(location->text()).isEmpty()) << name.toStdString();
  }
}

// A panel that starts after the program: the icon is shown all along, so Qt docks it when the
// host appears; until then it cannot bring a window back.
TEST(TrayController, IconIsShownBeforeAHostAppearsAndDocksWithIt) {
  // Stands in for the question whether a tray host is present; the controller gets it as a
  // callback, so the test can change the answer at will.
  bool host = false;
  TrayController tray({}, BrandIcons(BrandIcons::programFolder()), [&] { return host; });
  EXPECT_FALSE(tray.iconDocked());
  tray.apply(initialTrayMenu(false));
  EXPECT_TRUE(tray.icon().isVisible());
  EXPECT_FALSE(tray.iconDocked());
  host = true;
  // No apply since the host appeared: the callback is asked again at each call, and the answer is
  // not stored.
  EXPECT_TRUE(tray.iconDocked());
  tray.apply(buildTrayMenu(VpnState::connected, std::nullopt, false, true));
  EXPECT_TRUE(tray.icon().isVisible());
  host = false;
  EXPECT_FALSE(tray.iconDocked());
}

// The tray asks for its picture at every change of the VPN state, which a connect flips several
// times: each kind is drawn from its file once.
TEST(BrandIcons, EachPictureIsDrawnFromItsFileOnce) {
  const BrandIcons icons(BrandIcons::programFolder());
  QList<qint64> keys;
  // Three rounds over three kinds make nine requests, of which only the first round may load a
  // file.
  for (int round = 0; round < 3; ++round) {
    for (const TrayIcon kind : {TrayIcon::busy, TrayIcon::disconnected, TrayIcon::connected}) {
      keys.append(icons.icon(kind).cacheKey());
    }
  }
  EXPECT_EQ(icons.loads(), 3);
  // Equal cache keys mean the same icon contents, so the third round (entries 6 to 8) got what the
  // first (0 to 2) got.
  EXPECT_EQ(keys.mid(0, 3), keys.mid(6, 3));
}

// The pictures ship beside the program (data/assets/images), one per kind of state, and each
// draws something at tray size.
TEST(BrandIcons, EveryTrayAndWindowPictureShipsAndDraws) {
  const BrandIcons icons(BrandIcons::programFolder());
  QList<QImage> pictures;
  for (const TrayIcon kind : {TrayIcon::app, TrayIcon::disconnected, TrayIcon::busy, TrayIcon::connected}) {
    const std::optional<QIcon> icon = icons.load(kind);
    ASSERT_TRUE(icon.has_value()) << BrandIcons::fileName(kind).toStdString();
    const QImage image = icon->pixmap(22, 22).toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
    // 22 * 22 / 4 is 121: more than a quarter of the square must be clearly opaque, which an empty
    // or nearly transparent picture fails.
    EXPECT_GT(opaque, 22 * 22 / 4) << BrandIcons::fileName(kind).toStdString();
    pictures.append(image);
  }
  // The states tell apart at a glance.
  for (int i = 0; i < pictures.size(); ++i) {
    // Starting at i + 1 compares each pair once, six pairs for four pictures.
    for (int j = i + 1; j < pictures.size(); ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
  }
  // The two calls differ when the file is missing: load reports it with nullopt, while icon still
  // returns something that can be shown.
  EXPECT_FALSE(BrandIcons(QStringLiteral("/nonexistent")).load(TrayIcon::app).has_value());
  EXPECT_FALSE(BrandIcons(QStringLiteral("/nonexistent")).icon(TrayIcon::app).isNull());
}

}  // namespace
