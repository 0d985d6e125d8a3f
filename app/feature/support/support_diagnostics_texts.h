/*
 * Holds the wording of the connection check and report flow in English and Russian: step labels,
 * running statuses, outcomes, report results, and verdicts with advice. The structs carry no
 * logic; the one table at the end fills a complete set of strings for each language. Some strings
 * are templates whose %1 or %2 must be filled in before they are shown. Two verdicts also have
 * advice by kind of network, which replaces only the advice, so the title comes from the verdict
 * in either case.
 */
#pragma once

#include "common/l10n/localized_texts.h"

#include <QString>

namespace tovrin {

// The public resolver suggested when only the service's names fail to resolve.
inline constexpr char kSuggestedDnsResolver[] = "1.1.1.1";

// Filled by position in the table below, title first and advice second. Both are QString, so
// swapped values still compile and the mistake shows only on screen.
struct SupportVerdictTexts {
  // The short finding, such as "DNS cannot find Tovrin addresses". It stays the same on every kind
  // of network, since SupportNetworkAdvice has no title of its own.
  QString title;
  QString advice;
};

// The advice of a verdict about the network, for the kind of network the check ran on; the
// verdict's own advice stands for any other kind.
struct SupportNetworkAdvice {
  // The table fills these three by position as well, so their order must stay wifi, cellular,
  // ethernet. A text in the wrong slot would send the user to the wrong place: on Wi-Fi,
  // unreachable servers suggest another Wi-Fi network or mobile data.
  QString wifi;
  // On mobile data the way round is reversed: unreachable servers suggest Wi-Fi, and missing
  // internet asks the user to check mobile data.
  QString cellular;
  // A wired connection has its own things to check, the cable and the router; the way round is
  // another network, such as Wi-Fi or a phone's hotspot.
  QString ethernet;
};

// One language's complete set. The order of declaration matters: the table uses designated
// initialisers, which C++ requires in member order, so a field moved here must move in both
// language blocks too. A field left out of a block still compiles and is just an empty QString, so
// a new one needs a value in each block.
struct SupportDiagnosticsTexts {
  QString title;
  // Heading and body for repeated connection failures. The body says that several attempts failed,
  // so the pair does not fit after a single one.
  QString failureTitle;
  QString failureBody;
  // Names both halves of the run, the check and the sending, so the user learns before starting
  // that a report goes to support.
  QString intro;
  // Step labels and their running status.
  QString network, internet, dns, api, servers;
  // One running status for each step label above, in the same order, from network with
  // checkingNetwork to servers with checkingServers. A new step needs both strings in both
  // languages.
  QString checkingNetwork, checkingInternet, checkingDns, checkingApi, checkingServers;
  // Has no step label to go with it, unlike the five checks: it speaks of dropping a connection,
  // not of testing one.
  QString disconnecting;
  // Also without a step label or an outcome of its own; the statuses and result lines that follow
  // tell how the sending ended.
  QString sending;
  // Closing statuses, each matched in meaning by a result line below: signInRequired by
  // resultSignIn, reportNotSent by resultRejected, reportSaved by resultPending and done by
  // resultSent. The status says what happened, the result line what to do or expect. reportSaved
  // promises a later send, so it does not fit a rejected report.
  QString signInRequired, reportNotSent, reportSaved, done;
  // Result lines.
  QString resultSent, resultPending, resultSignIn, resultRejected;
  // reportNumber and lastReport are alternative labels: the second makes clear that the report was
  // sent earlier. copied is the confirmation that answers copyNumber.
  QString reportNumber, lastReport, copyNumber, copied;
  // For a report sent on the current day, where the clock is enough: "14:05" gives "Sent today at
  // 14:05".
  QString sentTodayAt;  // %1 the clock
  // With "3 May" and "14:05" this gives "Sent 3 May at 14:05". QString::arg replaces the lowest
  // numbered placeholder first, so chained calls must pass the date before the clock. A
  // translation may swap the two placeholders without any change to the calling code.
  QString sentOnAt;     // %1 the date, %2 the clock
  // The first three word one action in three situations: under way, repeated, and started together
  // with a report. contactSupport is an action of its own.
  QString checking, checkAgain, checkAndSend, contactSupport;
  // "Contact support" reached no browser or messenger.
  QString chatNotOpened;
  // Step outcomes.
  QString unknownNetwork, wifi, cellular, ethernet, noConnection;
  // noResponse and apiNoResponse below read the same in English but differ in Russian, so they
  // cannot be merged into one field.
  QString noResponse, works;
  // Both speak of the service's own addresses, not of DNS as a whole: other names may still
  // resolve while dnsFails holds, which is the case the dnsBlocked verdict explains.
  QString dnsFails, dnsResolves;
  QString apiNoResponse, apiResponds;
  // noServers means there was nothing to test, which says nothing about the network.
  // connectionDoesNotOpen is about the connection itself; one that opens and then fails while
  // being secured is described by serversHandshakeFails.
  QString noServers, connectionDoesNotOpen;
  // Verdicts.
  SupportVerdictTexts healthy, noInternet, dnsBlocked, apiBlocked, serversUnreachable, serversHandshakeFails,
      serversPartial, unknown;
  // Only these two verdicts have advice by network. With no internet on Ethernet the user is told
  // to check the cable and the router, while the general noInternet advice has to name both Wi-Fi
  // and mobile data because it cannot tell which applies.
  SupportNetworkAdvice noInternetOn, serversUnreachableOn;
};

// Being inline, the table is one object shared by all the sources that include this header.
// QStringLiteral keeps the characters in the binary, so filling the table does not copy the texts
// to the heap. Placeholders must match between the two blocks: %1 in sentTodayAt and in the
// dnsBlocked advice, %1 and %2 in sentOnAt. If a translation drops one, QString::arg finds nothing
// to replace and the value is missing from the shown text.
inline const LocalizedTexts<SupportDiagnosticsTexts> kSupportDiagnosticsTexts{
    .en =
        {
            .title = QStringLiteral("Diagnostics and support"),
            .failureTitle = QStringLiteral("Having trouble connecting?"),
            .failureBody = QStringLiteral("Several attempts failed. Send a report and contact support."),
            .intro = QStringLiteral("We'll check your network and server access and send a report to support."),
            .network = QStringLiteral("Network"),
            .internet = QStringLiteral("Internet"),
            .dns = QStringLiteral("DNS"),
            .api = QStringLiteral("Access to Tovrin"),
            .servers = QStringLiteral("VPN servers"),
            .checkingNetwork = QStringLiteral("Checking the network…"),
            .checkingInternet = QStringLiteral("Checking internet access…"),
            .checkingDns = QStringLiteral("Checking DNS…"),
            .checkingApi = QStringLiteral("Checking access to Tovrin…"),
            .checkingServers = QStringLiteral("Checking VPN servers…"),
            .disconnecting = QStringLiteral("Disconnecting..."),
            .sending = QStringLiteral("Sending the report…"),
            .signInRequired = QStringLiteral("Sign in required"),
            .reportNotSent = QStringLiteral("Report not sent"),
            .reportSaved = QStringLiteral("Report saved, it will be sent when the network is back"),
            .done = QStringLiteral("Done"),
            .resultSent = QStringLiteral("Report sent. Give its number to support."),
            .resultPending = QStringLiteral("The number will appear once it is sent."),
            .resultSignIn = QStringLiteral("Sign in to send a report."),
            .resultRejected = QStringLiteral("The report could not be sent. Try again or contact support."),
            .reportNumber = QStringLiteral("Report number"),
            .lastReport = QStringLiteral("Last report sent"),
            .copyNumber = QStringLiteral("Copy report number"),
            .copied = QStringLiteral("Copied"),
            .sentTodayAt = QStringLiteral("Sent today at %1"),
            .sentOnAt = QStringLiteral("Sent %1 at %2"),
            .checking = QStringLiteral("Checking…"),
            .checkAgain = QStringLiteral("Check again"),
            .checkAndSend = QStringLiteral("Check and send a report"),
            .contactSupport = QStringLiteral("Contact support"),
            .chatNotOpened = QStringLiteral("The support chat could not be opened. Copy the link and open it in your "
                                            "browser or in Telegram."),
            .unknownNetwork = QStringLiteral("Unknown"),
            .wifi = QStringLiteral("Wi-Fi"),
            .cellular = QStringLiteral("Cellular"),
            .ethernet = QStringLiteral("Ethernet"),
            .noConnection = QStringLiteral("No connection"),
            .noResponse = QStringLiteral("No response"),
            .works = QStringLiteral("Works"),
            .dnsFails = QStringLiteral("Tovrin addresses do not resolve"),
            .dnsResolves = QStringLiteral("Tovrin addresses resolve"),
            .apiNoResponse = QStringLiteral("No response"),
            .apiResponds = QStringLiteral("Responds"),
            .noServers = QStringLiteral("No servers to check"),
            .connectionDoesNotOpen = QStringLiteral("Connection does not open"),
            .healthy = {QStringLiteral("No problems found"),
                        QStringLiteral("Network and servers respond. If VPN still won't connect, contact support: "
                                       "we have your report.")},
            .noInternet = {QStringLiteral("No internet access"),
                           QStringLiteral("No internet access. Check Wi-Fi or mobile data and try again.")},
            .dnsBlocked = {QStringLiteral("DNS cannot find Tovrin addresses"),
                           QStringLiteral("Sites open, Tovrin addresses don't. Change DNS (e.g. %1) or the network.")},
            .apiBlocked = {QStringLiteral("Access to Tovrin is restricted"),
                           QStringLiteral("Tovrin is unreachable while other sites open. Looks like a provider block: "
                                          "change the network or contact support.")},
            .serversUnreachable = {QStringLiteral("Servers are unreachable from this network"),
                                   QStringLiteral("Servers don't open from this network. Try mobile data instead of "
                                                  "Wi-Fi, or the other way round.")},
            .serversHandshakeFails = {QStringLiteral("The connection drops while securing the channel"),
                                      QStringLiteral("The connection opens but the secure channel fails — looks like "
                                                     "filtering. Change the network or contact support.")},
            .serversPartial = {QStringLiteral("Some servers are unavailable"),
                               QStringLiteral("Pick another server or turn on Smart Connect.")},
            .unknown = {QStringLiteral("No clear answer"),
                        QStringLiteral("Contact support: specialists will look at the details.")},
            .noInternetOn = {QStringLiteral("No internet access. Check the Wi-Fi connection and try again."),
                             QStringLiteral("No internet access. Check mobile data and try again."),
                             QStringLiteral("No internet access. Check the network cable and the router, then try "
                                            "again.")},
            .serversUnreachableOn = {QStringLiteral("Servers don't open from this network. Try another Wi-Fi network "
                                                    "or mobile data."),
                                     QStringLiteral("Servers don't open from this network. Try Wi-Fi instead of mobile "
                                                    "data."),
                                     QStringLiteral("Servers don't open from this network. Try another network, such "
                                                    "as Wi-Fi or a phone's hotspot.")},
        },
    .ru =
        {
            .title = QStringLiteral("Диагностика и поддержка"),
            .failureTitle = QStringLiteral("Не получается подключиться?"),
            .failureBody = QStringLiteral("Несколько попыток не удались. Отправьте отчёт и напишите в поддержку."),
            .intro = QStringLiteral("Проверим сеть и доступ к серверам и отправим отчёт в поддержку."),
            .network = QStringLiteral("Сеть"),
            .internet = QStringLiteral("Интернет"),
            .dns = QStringLiteral("DNS"),
            .api = QStringLiteral("Доступ к Tovrin"),
            .servers = QStringLiteral("VPN-серверы"),
            .checkingNetwork = QStringLiteral("Проверяем сеть…"),
            .checkingInternet = QStringLiteral("Проверяем выход в интернет…"),
            .checkingDns = QStringLiteral("Проверяем DNS…"),
            .checkingApi = QStringLiteral("Проверяем доступ к Tovrin…"),
            .checkingServers = QStringLiteral("Проверяем VPN-серверы…"),
            .disconnecting = QStringLiteral("Отключаем..."),
            .sending = QStringLiteral("Отправляем отчёт…"),
            .signInRequired = QStringLiteral("Нужно войти в аккаунт"),
            .reportNotSent = QStringLiteral("Отчёт не отправлен"),
            .reportSaved = QStringLiteral("Отчёт сохранён, отправим при появлении сети"),
            .done = QStringLiteral("Готово"),
            .resultSent = QStringLiteral("Отчёт отправлен. Назовите его номер поддержке."),
            .resultPending = QStringLiteral("Номер появится после отправки."),
            .resultSignIn = QStringLiteral("Для отправки отчёта войдите в аккаунт."),
            .resultRejected = QStringLiteral("Не удалось отправить отчёт. Попробуйте ещё раз или обратитесь в поддержку."),
            .reportNumber = QStringLiteral("Номер отчёта"),
            .lastReport = QStringLiteral("Последний отправленный отчёт"),
            .copyNumber = QStringLiteral("Скопировать номер"),
            .copied = QStringLiteral("Скопировано"),
            .sentTodayAt = QStringLiteral("Отправлен сегодня в %1"),
            .sentOnAt = QStringLiteral("Отправлен %1 в %2"),
            .checking = QStringLiteral("Проверяем…"),
            .checkAgain = QStringLiteral("Проверить ещё раз"),
            .checkAndSend = QStringLiteral("Проверить и отправить отчёт"),
            .contactSupport = QStringLiteral("Написать в поддержку"),
            .chatNotOpened = QStringLiteral("Не удалось открыть чат поддержки. Скопируйте ссылку и откройте её в "
                                            "браузере или в Telegram."),
            .unknownNetwork = QStringLiteral("Не определена"),
            .wifi = QStringLiteral("Wi-Fi"),
            .cellular = QStringLiteral("Мобильная сеть"),
            .ethernet = QStringLiteral("Ethernet"),
            .noConnection = QStringLiteral("Нет подключения"),
            .noResponse = QStringLiteral("Нет ответа"),
            .works = QStringLiteral("Работает"),
            .dnsFails = QStringLiteral("Адреса Tovrin не находятся"),
            .dnsResolves = QStringLiteral("Адреса Tovrin находятся"),
            .apiNoResponse = QStringLiteral("Не отвечает"),
            .apiResponds = QStringLiteral("Отвечает"),
            .noServers = QStringLiteral("Нет серверов для проверки"),
            .connectionDoesNotOpen = QStringLiteral("Соединение не открывается"),
            .healthy = {QStringLiteral("Проблем не найдено"),
                        QStringLiteral("Сеть и серверы отвечают. Если VPN не подключается, напишите в поддержку: "
                                       "отчёт уже у нас.")},
            .noInternet = {QStringLiteral("Нет выхода в интернет"),
                           QStringLiteral("Нет выхода в интернет. Проверьте Wi-Fi или мобильные данные и повторите.")},
            .dnsBlocked = {QStringLiteral("DNS не находит адреса Tovrin"),
                           QStringLiteral("Сайты открываются, адреса Tovrin — нет. Смените DNS (например, на %1) или "
                                          "сеть.")},
            .apiBlocked = {QStringLiteral("Доступ к Tovrin ограничен"),
                           QStringLiteral("Tovrin недоступен, хотя сайты открываются. Похоже на блокировку "
                                          "провайдера: смените сеть или напишите в поддержку.")},
            .serversUnreachable = {QStringLiteral("Серверы недоступны из этой сети"),
                                   QStringLiteral("Серверы не открываются из этой сети. Попробуйте мобильный интернет "
                                                  "вместо Wi-Fi или наоборот.")},
            .serversHandshakeFails = {QStringLiteral("Соединение обрывается при защите канала"),
                                      QStringLiteral("Соединение открывается, но защищённый канал не поднимается — "
                                                     "похоже на фильтрацию. Смените сеть или напишите в поддержку.")},
            .serversPartial = {QStringLiteral("Часть серверов недоступна"),
                               QStringLiteral("Выберите другой сервер или включите «Автовыбор».")},
            .unknown = {QStringLiteral("Однозначного ответа нет"),
                        QStringLiteral("Напишите в поддержку: специалисты посмотрят детали.")},
            .noInternetOn = {QStringLiteral("Нет выхода в интернет. Проверьте подключение к Wi-Fi и повторите."),
                             QStringLiteral("Нет выхода в интернет. Проверьте мобильные данные и повторите."),
                             QStringLiteral("Нет выхода в интернет. Проверьте сетевой кабель и роутер и повторите.")},
            .serversUnreachableOn = {QStringLiteral("Серверы не открываются из этой сети. Попробуйте другую сеть Wi-Fi "
                                                    "или мобильный интернет."),
                                     QStringLiteral("Серверы не открываются из этой сети. Попробуйте Wi-Fi вместо "
                                                    "мобильного интернета."),
                                     QStringLiteral("Серверы не открываются из этой сети. Попробуйте другую сеть, "
                                                    "например Wi-Fi или точку доступа на телефоне.")},
        },
};

}  // namespace tovrin
