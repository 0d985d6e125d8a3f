/*
 * Holds the wording of the VPN home feature in English and Russian, as one plain struct of strings
 * filled once per language in a shared constant. Code that takes the struct reads fields without
 * knowing the language, which is settled when one of the two entries is picked. The constant lives
 * as long as the program, so bare pointers to its entries, of the kind the list model and the
 * sheet keep, don't dangle. vpnInTheWayText reads the same struct, so its answer is in the
 * language of the entry passed to it.
 */
#pragma once

#include "common/l10n/localized_texts.h"

#include <QString>
#include <exception>
#include <optional>

namespace tovrin {

// Field order matters: the designated initialisers below must follow it, so a new field goes in
// the same position here and in both languages. A field left out of one language can still
// compile, and is then an empty string there.
struct VpnHomeTexts {
  QString title;
  QString connecting;
  QString cancel;
  QString connected;
  QString disconnected;
  QString noServerSelected;
  QString createServer;
  // The Russian text is the same as that of connecting, so the two states can't be told apart by
  // comparing the displayed strings.
  QString waitingForRecovery;
  QString recovering;
  QString waitingForNetwork;
  QString serverUnavailable;
  QString smartConnect;
  QString smartConnectSubtitle;
  QString checkingConnection;
  QString disconnecting;
  QString optimalUpdating;
  QString deviceIdUnavailable;
  // vpnInTheWayText returns this for the code vpn_already_active, and for no other code.
  QString vpnAlreadyActive;
  // Covers two codes in vpnInTheWayText: vpn_conflict, and also vpn_start_timeout, so a start that
  // ran out of time is put down to another VPN as well.
  QString disconnectOtherVpn;
  QString allServersUnavailable;
  QString optimalChoiceFailed;
  QString networkError;
  QString connectionLost;
  QString settings;
  QString profile;
  QString serverList;
};

// With inline, every source file that includes this header shares one object; a plain const at
// namespace scope would give each file its own copy at its own address. QStringLiteral lays out
// the UTF-16 data at compile time, so filling the entries needs no conversion or heap copy of the
// characters.
inline const LocalizedTexts<VpnHomeTexts> kVpnHomeTexts{
    .en = {.title = QStringLiteral("Tovrin VPN"),
           .connecting = QStringLiteral("Connecting..."),
           .cancel = QStringLiteral("Cancel"),
           .connected = QStringLiteral("Connected"),
           .disconnected = QStringLiteral("Disconnected"),
           .noServerSelected = QStringLiteral("No server selected"),
           .createServer = QStringLiteral("Create a server for secure and anonymous data transfer"),
           .waitingForRecovery = QStringLiteral("Waiting for recovery..."),
           .recovering = QStringLiteral("Recovering..."),
           .waitingForNetwork = QStringLiteral("Waiting for network..."),
           .serverUnavailable = QStringLiteral("Server is temporarily unavailable"),
           .smartConnect = QStringLiteral("Smart Connect"),
           .smartConnectSubtitle = QStringLiteral("Automatically chooses the least loaded server"),
           .checkingConnection = QStringLiteral("Checking connection..."),
           .disconnecting = QStringLiteral("Disconnecting..."),
           .optimalUpdating = QStringLiteral("The optimal server is updating. Please try again in a moment."),
           .deviceIdUnavailable = QStringLiteral("Device ID unavailable"),
           .vpnAlreadyActive = QStringLiteral("VPN is already active. Disconnect it first."),
           .disconnectOtherVpn = QStringLiteral("Disconnect another VPN before connecting."),
           .allServersUnavailable = QStringLiteral("All servers are currently unavailable"),
           .optimalChoiceFailed = QStringLiteral("Failed to choose the optimal server. Please try again."),
           .networkError = QStringLiteral("Network error. Check your connection and try again."),
           .connectionLost = QStringLiteral("The VPN connection was lost. Connect again to stay protected."),
           .settings = QStringLiteral("Settings"),
           .profile = QStringLiteral("Profile"),
           .serverList = QStringLiteral("Servers")},
    .ru = {.title = QStringLiteral("Tovrin VPN"),
           .connecting = QStringLiteral("Ждем..."),
           .cancel = QStringLiteral("Отмена"),
           .connected = QStringLiteral("Подключено"),
           .disconnected = QStringLiteral("Отключен"),
           .noServerSelected = QStringLiteral("Сервер не выбран"),
           .createServer = QStringLiteral("Добавьте сервер для безопасной и анонимной передачи данных"),
           .waitingForRecovery = QStringLiteral("Ждем..."),
           .recovering = QStringLiteral("Восстановление..."),
           .waitingForNetwork = QStringLiteral("Ожидание сети..."),
           .serverUnavailable = QStringLiteral("Сервер временно недоступен"),
           .smartConnect = QStringLiteral("Автовыбор"),
           .smartConnectSubtitle = QStringLiteral("Оптимальный сервер"),
           .checkingConnection = QStringLiteral("Проверяем подключение…"),
           .disconnecting = QStringLiteral("Отключаем..."),
           .optimalUpdating = QStringLiteral("Не удалось получить список серверов."),
           .deviceIdUnavailable = QStringLiteral("Идентификатор устройства недоступен"),
           .vpnAlreadyActive = QStringLiteral("VPN уже активно. Сначала отключите его."),
           .disconnectOtherVpn = QStringLiteral("Отключите другой VPN перед подключением."),
           .allServersUnavailable = QStringLiteral("Все серверы сейчас недоступны"),
           .optimalChoiceFailed = QStringLiteral("Не удалось выбрать оптимальный сервер. Попробуйте ещё раз."),
           .networkError = QStringLiteral("Проблема с сетью. Проверьте подключение и попробуйте снова."),
           .connectionLost = QStringLiteral("VPN-соединение прервано. Подключитесь снова, чтобы оставаться под защитой."),
           .settings = QStringLiteral("Настройки"),
           .profile = QStringLiteral("Профиль"),
           .serverList = QStringLiteral("Серверы")}};

// The words for a start the system refused because a tunnel was in the way (this one already up,
// or another VPN); none for any other failure.
std::optional<QString> vpnInTheWayText(const VpnHomeTexts& texts, std::exception_ptr failure);

}  // namespace tovrin
