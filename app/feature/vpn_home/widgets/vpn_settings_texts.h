/*
 * Gathers the wording of the VPN settings screens in one struct and fills it twice, once in
 * English and once in Russian. Screen code names a field, and the language entry of the table
 * decides which text it gets, so no wording needs to be written at the place of use. Some fields
 * are finished sentences, while others are patterns whose %1 and %2 have to be filled with
 * QString::arg before they are shown. The table is const and holds no state, so it can be read in
 * any order once it has been constructed.
 */
#pragma once

#include "common/l10n/localized_texts.h"

#include <QString>

namespace tovrin {

// A new field needs a text in both the .en and the .ru block, at the same position as here:
// designated initializers must follow declaration order, and a field left out of a block compiles
// to an empty QString, which would show up as a blank label in that language alone.
struct VpnSettingsTexts {
  // VPN settings screen.
  QString title;
  QString bypassTitle;
  // Speaks of the switch in its on state in both languages, so the sentence reads as an
  // explanation of what the switch does, not as a report of its current position.
  QString bypassDescription;
  QString bypassInfoMore;
  // The leading asterisk is part of the text in both languages, so code that shows it must not add
  // another one.
  QString bypassInfoNote;
  // A complete sentence without any lead-in such as "Example", which leaves the introduction to
  // the place where it is shown.
  QString bypassExample;
  QString advancedTitle;
  QString advancedDescription;
  QString advancedInfo;
  // Unlike bypassExample and modeExample, this text opens with its own "For example," in both
  // languages. Passing it through the example pattern would give "Example: For example, ...".
  QString advancedExample;
  // Belongs together with lockedText, whose "them" refers back to the settings named in this
  // heading. Shown alone, the second text loses its meaning.
  QString lockedHeading;
  QString lockedText;
  // Label for the action itself; turningOff is the wording for the time while it is still running.
  // The two are separate texts because the Russian verb form changes as well as the ending.
  QString turnOff;
  QString turningOff;
  // Short form of the locked message that makes sense without the heading, unlike lockedText.
  QString lockedHint;
  // A bare word with no placeholder, for use as a heading. The example field further down is the
  // pattern that takes the example text into the same line.
  QString exampleLabel;
  QString close;
  QString info;
  // A failed first read.
  QString loadFailed;
  // Worded without naming what is repeated, so it fits beside any failure message, such as
  // loadFailed.
  QString retry;
  // Stored, but the running configuration could not be replaced.
  QString pushFailed;
  // Advanced settings.
  QString reset;
  // Despite its name this holds a description of the advanced section and not a progress message:
  // neither language says that anything is loading. Code that needs to tell the user to wait has
  // to do so by other means.
  QString advancedLoading;
  QString modeTitle;
  QString modeDescription;
  // Says that the rules are "below", so the text is only right while the exceptions are placed
  // under the mode choice. modeExample relies on the same layout.
  QString modeInfo;
  // Quotes the label in modeVpn word for word, inside the quotation marks of each language. When
  // modeVpn is reworded, this sentence has to change with it in both blocks, or it will point to
  // an option the user can't find.
  QString modeExample;
  // This choice and modeBypass are opposites, and the exceptions list changes its meaning with
  // them: under this one the listed entries open directly, under the other they go through VPN.
  QString modeVpn;
  QString modeBypass;
  QString exceptionsTitle;
  // Filled through arg: a count of 3 gives "Rules: 3". The number stands last here but first in
  // routesCount, so the count must go in through the placeholder and not be appended.
  QString rulesCount;   // %1: the count
  QString routesTitle;
  QString routesDescription;
  // With a count of 5 this reads "5 routes" in English.
  QString routesCount;  // %1: the count
  QString routesInfo;
  QString routesEditorDescription;
  // The sample network also appears in badRouteLine, so the hint and the error show the user the
  // same form. Keep both in step if the accepted form of a route changes.
  QString routesHint;
  // Tells the user that edits to the routes wait for a save of the surrounding screen. It would be
  // untrue on an editor that stores its list at once.
  QString routesNote;
  // In the exceptions texts the ending names the default mode, not where the listed entries go.
  // With VPN as the default the exceptions run without it, so the Vpn texts say "without VPN" and
  // the Bypass texts say "through VPN". Picking by the destination instead would tell the user the
  // exact opposite.
  QString exceptionsDescriptionVpn;
  QString exceptionsDescriptionBypass;
  // Title, description and info text must be taken from the same side, all Vpn or all Bypass,
  // since each of them states where the entries go.
  QString exceptionsEditorTitleVpn;
  QString exceptionsEditorTitleBypass;
  QString exceptionsEditorDescriptionVpn;
  QString exceptionsEditorDescriptionBypass;
  // Lists the five accepted kinds of value, and badRuleLine repeats the same list when it turns a
  // line down. A kind that is added or removed has to be changed in both, in each language.
  QString exceptionsHint;
  QString exceptionsInfoVpn;
  QString exceptionsInfoBypass;
  QString resetTitle;
  // Promises two effects, that unsaved edits are dropped and that defaults return, so the action
  // behind the confirmation has to do both.
  QString resetText;
  QString cancel;
  // Written in the past tense: it is only true once the reset has succeeded. actionFailed is the
  // general text for the other outcome.
  QString resetDone;
  QString actionFailed;
  // Puts the example into the sentence, so the argument should be the bare example without a
  // lead-in of its own.
  QString example;  // %1: the example
  QString save;
  // %1: the line number, %2: the line.
  QString badRuleLine;
  QString badRouteLine;
};

// Being inline, this is one object shared by all sources that include the header. QStringLiteral
// builds the string data at compile time, so filling the table copies no characters. The Cyrillic
// letters, the ellipsis and the curly quotes stand in the source as they are, so the compiler must
// read the file as UTF-8. A translation may order a sentence freely, but it has to keep the same
// placeholders with the same meaning as the other language.
inline const LocalizedTexts<VpnSettingsTexts> kVpnSettingsTexts{
    .en = {.title = QStringLiteral("VPN settings"),
           .bypassTitle = QStringLiteral("Russian services without turning VPN off"),
           .bypassDescription = QStringLiteral("Keep this on so Gosuslugi, MAX, Wildberries, and Ozon open directly while "
                                               "VPN keeps working for the rest of your traffic."),
           .bypassInfoMore = QStringLiteral(
               "When this mode is on, popular Russian services open directly while the rest of your traffic keeps "
               "using VPN. This is useful if you want to use Gosuslugi, MAX, Wildberries, Ozon, banking apps, and "
               "other local services without constantly turning VPN off."),
           .bypassInfoNote = QStringLiteral("*May not work with some apps."),
           .bypassExample = QStringLiteral(
               "Turn this on to keep using Gosuslugi, MAX, Wildberries, and Ozon without disabling VPN."),
           .advancedTitle = QStringLiteral("Advanced settings"),
           .advancedDescription = QStringLiteral("Manual setup for sites, regions, IP addresses, and routes."),
           .advancedInfo = QStringLiteral(
               "Open this section if you want to decide manually what should use VPN and what should open directly. "
               "You can add separate rules for sites, country codes, IP addresses, and networks here."),
           .advancedExample = QStringLiteral(
               "For example, you can keep the whole internet on VPN but open Russian sites or local networks "
               "directly."),
           .lockedHeading = QStringLiteral("Settings are locked"),
           .lockedText = QStringLiteral("Turn off VPN to change them."),
           .turnOff = QStringLiteral("Turn off VPN"),
           .turningOff = QStringLiteral("Turning off…"),
           .lockedHint = QStringLiteral("Turn off VPN first"),
           .exampleLabel = QStringLiteral("Example"),
           .close = QStringLiteral("Close"),
           .info = QStringLiteral("More information"),
           .loadFailed = QStringLiteral("Could not read the VPN settings."),
           .retry = QStringLiteral("Try again"),
           .pushFailed = QStringLiteral("Settings saved. They will apply at the next connection."),
           .reset = QStringLiteral("Reset"),
           .advancedLoading =
               QStringLiteral("For manually choosing which sites, networks, and routes should work separately."),
           .modeTitle = QStringLiteral("Default traffic"),
           .modeDescription = QStringLiteral(
               "Choose how the main traffic should work when no separate exception is set for it."),
           .modeInfo = QStringLiteral("This mode defines how to handle all traffic that does not match the rules below."),
           .modeExample = QStringLiteral("If you choose “Use VPN by default”, all internet traffic will use VPN, and "
                                         "the list below can define what should open directly."),
           .modeVpn = QStringLiteral("Use VPN by default"),
           .modeBypass = QStringLiteral("Open directly by default"),
           .exceptionsTitle = QStringLiteral("Exceptions"),
           .rulesCount = QStringLiteral("Rules: %1"),
           .routesTitle = QStringLiteral("Routes"),
           .routesDescription = QStringLiteral("Local networks and service routes outside VPN."),
           .routesCount = QStringLiteral("%1 routes"),
           .routesInfo = QStringLiteral(
               "Use this list for local networks and service routes that should stay outside the VPN tunnel."),
           .routesEditorDescription =
               QStringLiteral("Local networks and service routes that should stay outside the VPN tunnel."),
           .routesHint = QStringLiteral("One route per line, for example 192.168.0.0/16"),
           .routesNote = QStringLiteral("The changes take effect after you save this screen."),
           .exceptionsDescriptionVpn =
               QStringLiteral("Add sites, countries, IPs, and networks that should work without VPN."),
           .exceptionsDescriptionBypass =
               QStringLiteral("Add sites, countries, IPs, and networks that should work through VPN."),
           .exceptionsEditorTitleVpn = QStringLiteral("What should open without VPN"),
           .exceptionsEditorTitleBypass = QStringLiteral("What should open through VPN"),
           .exceptionsEditorDescriptionVpn =
               QStringLiteral("Sites, regions, IPs, and networks that should open directly."),
           .exceptionsEditorDescriptionBypass =
               QStringLiteral("Sites, regions, IPs, and networks that should always use VPN."),
           .exceptionsHint = QStringLiteral("One value per line: site, country code, IP, IP:port, or network"),
           .exceptionsInfoVpn = QStringLiteral(
               "Add sites, country codes, IP addresses, and networks here that should open directly without VPN."),
           .exceptionsInfoBypass = QStringLiteral(
               "Add sites, countries, IP addresses, and networks here that should always go through VPN."),
           .resetTitle = QStringLiteral("Reset advanced settings?"),
           .resetText = QStringLiteral("All unsaved changes on this screen will be removed and the default values "
                                       "will be restored."),
           .cancel = QStringLiteral("Cancel"),
           .resetDone = QStringLiteral("Advanced settings were reset."),
           .actionFailed = QStringLiteral("Action failed. Check server settings and try again."),
           .example = QStringLiteral("Example: %1"),
           .save = QStringLiteral("Save"),
           .badRuleLine = QStringLiteral("Line %1 is not a site, country code, IP, IP:port, or network: %2"),
           .badRouteLine = QStringLiteral("Line %1 is not a route like 192.168.0.0/16: %2")},
    .ru = {.title = QStringLiteral("Настройки VPN"),
           .bypassTitle = QStringLiteral("Обход РФ сервисов"),
           .bypassDescription = QStringLiteral("Когда этот режим включён, российские приложения и сайты открываются без VPN."),
           .bypassInfoMore = QStringLiteral("Это удобно, если вы хотите пользоваться без постоянного отключения VPN."),
           .bypassInfoNote = QStringLiteral("*Может не работать с некоторыми приложениями."),
           .bypassExample = QStringLiteral(
               "Включите этот режим и пользуйтесь российскими приложениями и сайтам без выключения VPN."),
           .advancedTitle = QStringLiteral("Расширенные настройки"),
           .advancedDescription = QStringLiteral("Ручная настройка сайтов, регионов, IP-адресов и маршрутов."),
           .advancedInfo = QStringLiteral(
               "Откройте этот раздел, если хотите сами решить, что должно идти через VPN, а что напрямую. Здесь можно "
               "задавать отдельные правила для сайтов, стран, IP-адресов и сетей."),
           .advancedExample = QStringLiteral(
               "Например, можно оставить весь интернет через VPN, но отдельно открыть без VPN некоторые сайты или "
               "локальные сети."),
           .lockedHeading = QStringLiteral("Настройки заблокированы"),
           .lockedText = QStringLiteral("Выключите VPN, чтобы их изменить."),
           .turnOff = QStringLiteral("Выключить VPN"),
           .turningOff = QStringLiteral("Выключаем…"),
           .lockedHint = QStringLiteral("Сначала выключите VPN"),
           .exampleLabel = QStringLiteral("Пример"),
           .close = QStringLiteral("Закрыть"),
           .info = QStringLiteral("Подробнее"),
           .loadFailed = QStringLiteral("Не удалось прочитать настройки VPN."),
           .retry = QStringLiteral("Повторить"),
           .pushFailed = QStringLiteral("Настройки сохранены. Они вступят в силу при следующем подключении."),
           .reset = QStringLiteral("Сбросить"),
           .advancedLoading =
               QStringLiteral("Для ручной настройки сайтов, сетей и маршрутов, которые должны идти отдельно."),
           .modeTitle = QStringLiteral("Трафик по умолчанию"),
           .modeDescription = QStringLiteral(
               "Выберите, как должен работать основной трафик, если для него не задано отдельное исключение."),
           .modeInfo = QStringLiteral(
               "Этот режим задаёт, как обрабатывать весь остальной трафик, который не совпал с правилами ниже."),
           .modeExample = QStringLiteral("Если выбрать «По умолчанию через VPN», то весь интернет пойдёт через VPN, а "
                                         "в списке ниже можно отдельно указать, что должно открываться напрямую."),
           .modeVpn = QStringLiteral("По умолчанию через VPN"),
           .modeBypass = QStringLiteral("По умолчанию напрямую"),
           .exceptionsTitle = QStringLiteral("Исключения"),
           .rulesCount = QStringLiteral("Правил: %1"),
           .routesTitle = QStringLiteral("Маршруты"),
           .routesDescription = QStringLiteral("Локальные сети и служебные маршруты вне VPN."),
           .routesCount = QStringLiteral("%1 маршрутов"),
           .routesInfo = QStringLiteral(
               "Этот список нужен для локальных сетей и служебных маршрутов, которые должны оставаться вне VPN-туннеля."),
           .routesEditorDescription =
               QStringLiteral("Локальные сети и служебные маршруты, которые не нужно отправлять в VPN."),
           .routesHint = QStringLiteral("По одному маршруту в строке, например 192.168.0.0/16"),
           .routesNote = QStringLiteral("Изменения вступят в силу после сохранения этого экрана."),
           .exceptionsDescriptionVpn =
               QStringLiteral("Укажите сайты, страны, IP и сети, которые должны работать без VPN."),
           .exceptionsDescriptionBypass =
               QStringLiteral("Укажите сайты, страны, IP и сети, которые должны работать через VPN."),
           .exceptionsEditorTitleVpn = QStringLiteral("Что открывать без VPN"),
           .exceptionsEditorTitleBypass = QStringLiteral("Что открывать через VPN"),
           .exceptionsEditorDescriptionVpn =
               QStringLiteral("Сайты, регионы, IP и сети, которые должны открываться напрямую."),
           .exceptionsEditorDescriptionBypass =
               QStringLiteral("Сайты, регионы, IP и сети, которые всегда должны идти через VPN."),
           .exceptionsHint = QStringLiteral("По одному значению в строке: сайт, код страны, IP, IP:порт или сеть"),
           .exceptionsInfoVpn = QStringLiteral("Сюда можно добавить сайты, коды стран, IP-адреса и сети, которые должны "
                                               "открываться напрямую, без VPN."),
           .exceptionsInfoBypass = QStringLiteral(
               "Сюда можно добавить сайты, страны, IP-адреса и сети, которые всегда должны идти через VPN."),
           .resetTitle = QStringLiteral("Сбросить расширенные настройки?"),
           .resetText = QStringLiteral("Все несохранённые изменения на этом экране будут удалены, а значения "
                                       "вернутся к настройкам по умолчанию."),
           .cancel = QStringLiteral("Отмена"),
           .resetDone = QStringLiteral("Расширенные настройки сброшены."),
           .actionFailed = QStringLiteral("Не удалось выполнить действие. Проверьте настройки VPN и попробуйте снова."),
           .example = QStringLiteral("Например: %1"),
           .save = QStringLiteral("Сохранить"),
           .badRuleLine = QStringLiteral("Строка %1 не похожа на сайт, код страны, IP, IP:порт или сеть: %2"),
           .badRouteLine = QStringLiteral("Строка %1 не похожа на маршрут вида 192.168.0.0/16: %2")}};

}  // namespace tovrin
