/*
 * Holds the wording of the television interface in English and Russian. TvTexts names the strings
 * and kTvTexts fills the struct once per language, so drawing code takes one TvTexts and reads its
 * fields without branching on the language. A new string needs a field in the struct and an entry
 * in both language blocks.
 */
#pragma once

#include "common/l10n/localized_texts.h"

#include <QString>

namespace tovrin {

// The order of the fields matters: the designated initialisers below must follow it. A field left
// out of one language still compiles and gives an empty QString, which shows up as a blank label
// in that language.
struct TvTexts {
  QString loadFailed;
  // Shared by the retry button of the error page and the one under an expired pairing code, so the
  // wording has to suit both.
  QString tryAgain;
  QString brand;
  QString pairTitle;
  QString pairInstruction;
  QString shortCode;
  QString codeExpired;
  // A prefix that ends in a space on purpose: the screen appends the remaining time directly after
  // it, so a translation needs the trailing space and a word order that lets the time come last.
  QString codeExpiresIn;
  QString header;
  QString vpn;
  QString profile;
  QString connected;
  QString disconnected;
  QString connecting;
  QString ready;
  // Names what pressing the toggle does, not the present state: the button shows this while the
  // tunnel is down and `disconnect` while it is active.
  QString connect;
  QString disconnect;
  QString server;
  // Takes the place of the server name when there is neither an active connection name nor a
  // chosen server.
  QString noServers;
  QString chooseServer;
  QString account;
  QString user;
  QString access;
  QString lifetime;
  QString noAccess;
  QString currentDevice;
  QString thisTv;
  QString signOut;
};

// As an inline variable this is one table for the whole program, although several source files may
// include the header. QStringLiteral builds the string data at compile time, so copying a text
// shares that data.
inline const LocalizedTexts<TvTexts> kTvTexts{
    .en = {.loadFailed = QStringLiteral("Could not load Tovrin"),
           .tryAgain = QStringLiteral("Try again"),
           .brand = QStringLiteral("Tovrin"),
           .pairTitle = QStringLiteral("Connect this TV"),
           .pairInstruction = QStringLiteral(
               "Open Tovrin on your phone, go to Devices, and scan this QR code or enter the short code."),
           .shortCode = QStringLiteral("Short code"),
           .codeExpired = QStringLiteral("This code has expired"),
           .codeExpiresIn = QStringLiteral("Code expires in "),
           .header = QStringLiteral("Tovrin"),
           .vpn = QStringLiteral("VPN"),
           .profile = QStringLiteral("Profile"),
           .connected = QStringLiteral("Connected"),
           .disconnected = QStringLiteral("Disconnected"),
           .connecting = QStringLiteral("Connecting\u2026"),
           .ready = QStringLiteral("Ready to protect this TV"),
           .connect = QStringLiteral("Connect"),
           .disconnect = QStringLiteral("Disconnect"),
           .server = QStringLiteral("Server"),
           .noServers = QStringLiteral("No servers available"),
           .chooseServer = QStringLiteral("Choose server"),
           .account = QStringLiteral("Account"),
           .user = QStringLiteral("User"),
           .access = QStringLiteral("Access"),
           .lifetime = QStringLiteral("Lifetime access"),
           .noAccess = QStringLiteral("No active access. Manage access on your phone."),
           .currentDevice = QStringLiteral("Current device"),
           .thisTv = QStringLiteral("This TV"),
           .signOut = QStringLiteral("Sign out")},
    .ru = {.loadFailed = QStringLiteral("Не удалось загрузить Tovrin"),
           .tryAgain = QStringLiteral("Повторить"),
           .brand = QStringLiteral("Tovrin"),
           .pairTitle = QStringLiteral("Подключите телевизор"),
           .pairInstruction = QStringLiteral("Откройте Tovrin на телефоне, перейдите в раздел устройств и отсканируйте "
                                             "QR-код или введите короткий код."),
           .shortCode = QStringLiteral("Короткий код"),
           .codeExpired = QStringLiteral("Срок действия кода истёк"),
           .codeExpiresIn = QStringLiteral("Код действует ещё "),
           .header = QStringLiteral("Tovrin"),
           .vpn = QStringLiteral("VPN"),
           .profile = QStringLiteral("Профиль"),
           .connected = QStringLiteral("Подключено"),
           .disconnected = QStringLiteral("Отключено"),
           .connecting = QStringLiteral("Подключение\u2026"),
           .ready = QStringLiteral("Телевизор готов к защищённому подключению"),
           .connect = QStringLiteral("Подключить"),
           .disconnect = QStringLiteral("Отключить"),
           .server = QStringLiteral("Сервер"),
           .noServers = QStringLiteral("Нет доступных серверов"),
           .chooseServer = QStringLiteral("Выбрать сервер"),
           .account = QStringLiteral("Аккаунт"),
           .user = QStringLiteral("Пользователь"),
           .access = QStringLiteral("Доступ"),
           .lifetime = QStringLiteral("Доступ навсегда"),
           .noAccess = QStringLiteral("Нет активного доступа. Управляйте доступом с телефона."),
           .currentDevice = QStringLiteral("Текущее устройство"),
           .thisTv = QStringLiteral("Этот телевизор"),
           .signOut = QStringLiteral("Выйти")}};

}  // namespace tovrin
