/*
 * Holds the fixed wording of the reviewer's screen in English and Russian, one table per language
 * with the same fields. The controller takes the status words from it and the screen takes the
 * titles, tooltips and button labels. Both pick the table through `of` with the current
 * localizations whenever they need a text.
 */
#pragma once

#include "common/l10n/localized_texts.h"

#include <QString>

namespace tovrin {

// Designated initialisers must follow this order of fields. A field left out of a table still
// compiles and shows as an empty text, so a new one has to be filled in for both languages.
struct ReviewerTexts {
  QString title;
  QString profile;
  QString add;
  QString empty;
  QString http2;
  QString http3;
  QString remove;
  // These two name the action of a card's button; the fields after them name states.
  QString connect;
  QString disconnect;
  QString connected;
  QString connecting;
  // Also the status of each entry that is not the active one.
  QString disconnected;
  QString waitingForRecovery;
  QString recovering;
  QString waitingForNetwork;
};

// One object shared by the whole program, so a reference to one of its tables stays valid between
// calls. In Russian, connecting and waiting for recovery read the same, so code must tell states
// apart by VpnState and not by text.
inline const LocalizedTexts<ReviewerTexts> kReviewerTexts{
    .en = {.title = QStringLiteral("Tovrin VPN"),
           .profile = QStringLiteral("Profile"),
           .add = QStringLiteral("Add"),
           .empty = QStringLiteral("No servers yet. Add a configuration URI to continue testing."),
           .http2 = QStringLiteral("HTTP2"),
           .http3 = QStringLiteral("HTTP3"),
           .remove = QStringLiteral("Delete"),
           .connect = QStringLiteral("Connect"),
           .disconnect = QStringLiteral("Disconnect"),
           .connected = QStringLiteral("Connected"),
           .connecting = QStringLiteral("Connecting..."),
           .disconnected = QStringLiteral("Disconnected"),
           .waitingForRecovery = QStringLiteral("Waiting for recovery..."),
           .recovering = QStringLiteral("Recovering..."),
           .waitingForNetwork = QStringLiteral("Waiting for network...")},
    .ru = {.title = QStringLiteral("Tovrin VPN"),
           .profile = QStringLiteral("Профиль"),
           .add = QStringLiteral("Добавить"),
           .empty = QStringLiteral("Серверов пока нет. Добавьте URI конфигурации для продолжения."),
           .http2 = QStringLiteral("HTTP2"),
           .http3 = QStringLiteral("HTTP3"),
           .remove = QStringLiteral("Удалить"),
           .connect = QStringLiteral("Подключиться"),
           .disconnect = QStringLiteral("Отключиться"),
           .connected = QStringLiteral("Подключено"),
           .connecting = QStringLiteral("Ждем..."),
           .disconnected = QStringLiteral("Отключен"),
           .waitingForRecovery = QStringLiteral("Ждем..."),
           .recovering = QStringLiteral("Восстановление..."),
           .waitingForNetwork = QStringLiteral("Ожидание сети...")}};

}  // namespace tovrin
