/*
 * Holds the user-visible strings of device pairing in English and Russian, as three plain structs
 * with one constant table each. A caller picks the language with of(), as the code-entry page does
 * with kDeviceAddTexts, and then reads the fields by name. The tables use designated initializers,
 * so entries must follow the order in which the fields are declared, and a field left out becomes
 * an empty string without an error. A new field therefore needs an entry under both .en and .ru.
 */
#pragma once

#include "common/l10n/localized_texts.h"

#include <QString>

namespace tovrin {

struct DevicePairingQrTexts {
  QString title;
  QString instruction;
  QString errorTitle;
  QString genericFailure;
  QString retry;
  // Ends in a space in both languages, so a code can be appended directly: "Code: " and 123456
  // give "Code: 123456".
  QString codePrefix;
  QString copyCode;
  QString sendLink;
  QString codeCopied;
  QString linkCopied;
  QString backoff;
  // Ends in a colon and a space in both languages, so what follows needs no separator of its own.
  QString sharePrefix;
  QString howItWorks;
  // The steps carry no numbers of their own; any numbering has to come from the code that shows
  // them.
  QString step1;
  // The 6 digits are written into the sentence in both languages and do not follow
  // PairingCodeField::kLength, so a change of length has to be made here as well.
  QString step2;
  QString step3;
  QString linkHint;
  QString back;
};

// inline gives the whole program one object; a plain const in a header would give each source file
// its own copy. The Russian text, the dash and the angle quotes are stored as they are, so the
// compiler must read this header as UTF-8.
inline const LocalizedTexts<DevicePairingQrTexts> kDevicePairingQrTexts{
    .en = {.title = QStringLiteral("Sign in with QR"),
           .instruction = QStringLiteral(
               "Show this screen to the account owner — they can scan the QR code or enter the code manually."),
           .errorTitle = QStringLiteral("Could not create QR code"),
           .genericFailure = QStringLiteral("Could not complete the request. Please try again later."),
           .retry = QStringLiteral("Try again"),
           .codePrefix = QStringLiteral("Code: "),
           .copyCode = QStringLiteral("Copy code"),
           .sendLink = QStringLiteral("Send as a link"),
           .codeCopied = QStringLiteral("Code copied"),
           .linkCopied = QStringLiteral("Link copied"),
           .backoff = QStringLiteral("Too many attempts. Wait a little and try again."),
           .sharePrefix = QStringLiteral("Confirm the sign-in on my device in Tovrin: "),
           .howItWorks = QStringLiteral("How it works"),
           .step1 = QStringLiteral("Open Tovrin on a device where you are already signed in to your account."),
           .step2 = QStringLiteral("In the profile tap \"Scan QR\" and point the camera at this code. Or enter the "
                                   "6-digit code manually."),
           .step3 = QStringLiteral(
               "Confirmation arrives automatically: this device signs in to your account right away."),
           .linkHint = QStringLiteral("Can't scan? Send the link to the device with your account and open it "
                                      "there: the app will ask you to confirm the sign-in."),
           .back = QStringLiteral("Back")},
    .ru = {.title = QStringLiteral("Показать QR-код"),
           .instruction =
               QStringLiteral("Используйте QR-код, чтобы привязать это устройство к вашему существующему аккаунту."),
           .errorTitle = QStringLiteral("Не удалось создать QR-код"),
           .genericFailure = QStringLiteral("Не получилось, попробуйте позже"),
           .retry = QStringLiteral("Повторить"),
           .codePrefix = QStringLiteral("Код: "),
           .copyCode = QStringLiteral("Скопировать код"),
           .sendLink = QStringLiteral("Отправить ссылкой"),
           .codeCopied = QStringLiteral("Код скопирован"),
           .linkCopied = QStringLiteral("Ссылка скопирована"),
           .backoff = QStringLiteral("Слишком много попыток. Подождите немного и попробуйте снова."),
           .sharePrefix = QStringLiteral("Подтвердите вход на моём устройстве в Tovrin: "),
           .howItWorks = QStringLiteral("Как это работает"),
           .step1 = QStringLiteral("Откройте Tovrin на устройстве, где вы уже вошли в аккаунт."),
           .step2 = QStringLiteral("В профиле нажмите «Сканировать QR-код» и наведите камеру на этот код. Или "
                                   "введите 6-значный код вручную."),
           .step3 = QStringLiteral("Подтверждение придёт автоматически: это устройство сразу войдёт в ваш аккаунт."),
           .linkHint = QStringLiteral("Не получается отсканировать? Отправьте ссылку на устройство с аккаунтом и "
                                      "откройте её там: приложение попросит подтвердить вход."),
           .back = QStringLiteral("Назад")}};

// The code-entry page reads only part of this struct: title, back, the three code fields, approved
// and genericFailure.
struct DeviceAddTexts {
  QString title;
  QString scanTitle;
  QString scanSubtitle;
  QString inviteTitle;
  QString inviteSubtitle;
  // Like sharePrefix, it ends in a space so that the link can follow at once.
  QString invitePrefix;
  // Worded like the field of the same name in DevicePairingQrTexts, but stored separately: new
  // wording has to be entered in both tables.
  QString linkCopied;
  QString codeHeading;
  // Used twice on the code-entry page: as the visible line under the heading and as the accessible
  // name of the field, so it must make sense when read aloud alone.
  QString codeSubheading;
  // Six zeros, one for each digit of PairingCodeField::kLength. As a placeholder it is not part of
  // the field's text, so an untouched field still counts as empty and submits nothing.
  QString codeHint;
  // Shown just before the page closes, so it has to make sense without the page behind it.
  QString approved;
  // Handed to localizeFailure together with the exception when an approval fails.
  QString genericFailure;
  // Serves as tooltip and accessible name; the button itself shows a glyph.
  QString back;
};

// Lengths differ between the languages: genericFailure is two sentences in English and one short
// one in Russian. Labels that show these strings need room for the longer one.
inline const LocalizedTexts<DeviceAddTexts> kDeviceAddTexts{
    .en = {.title = QStringLiteral("Add Device"),
           .scanTitle = QStringLiteral("Scan a QR code"),
           .scanSubtitle =
               QStringLiteral("Point the camera at the QR code on the new device or enter the code manually"),
           .inviteTitle = QStringLiteral("Invite with link"),
           .inviteSubtitle = QStringLiteral("Send a link: the other device joins your account by opening it"),
           .invitePrefix = QStringLiteral("Open this link to sign in to my Tovrin account on this device: "),
           .linkCopied = QStringLiteral("Link copied"),
           .codeHeading = QStringLiteral("Enter code"),
           .codeSubheading = QStringLiteral("6-digit code from the new device"),
           .codeHint = QStringLiteral("000000"),
           .approved = QStringLiteral("Device added successfully"),
           .genericFailure = QStringLiteral("Could not complete the request. Please try again later."),
           .back = QStringLiteral("Back")},
    .ru = {.title = QStringLiteral("Добавить устройство"),
           .scanTitle = QStringLiteral("Отсканировать QR-код"),
           .scanSubtitle = QStringLiteral("Наведите камеру на QR-код на новом устройстве или введите код вручную"),
           .inviteTitle = QStringLiteral("Пригласить по ссылке"),
           .inviteSubtitle = QStringLiteral("Отправьте ссылку: другое устройство войдёт в ваш аккаунт, открыв её"),
           .invitePrefix = QStringLiteral("Откройте ссылку, чтобы войти в мой аккаунт Tovrin на этом устройстве: "),
           .linkCopied = QStringLiteral("Ссылка скопирована"),
           .codeHeading = QStringLiteral("Введите код"),
           .codeSubheading = QStringLiteral("6-значный код с нового устройства"),
           .codeHint = QStringLiteral("000000"),
           .approved = QStringLiteral("Устройство успешно добавлено"),
           .genericFailure = QStringLiteral("Не получилось, попробуйте позже"),
           .back = QStringLiteral("Назад")}};

// The question asked before a fresh installation joins the account the backend matched to it.
struct DeferredPairingTexts {
  QString title;
  // Spells out what accepting does to this computer, so it has to change whenever the effect of
  // joining changes.
  QString text;
  // A template for QString::arg: %1 and %2 take the window size and %3 the language. With 1280,
  // 720 and en it reads "Matched by window size 1280 × 720 and language en only."
  QString matchedBy;
  QString join;
  QString decline;
};

// Long strings are split into adjacent literals that the compiler joins as they stand, so each
// piece keeps its trailing space. The markers in matchedBy are filled by number, not by position,
// so a translation may reorder them but must keep all three.
inline const LocalizedTexts<DeferredPairingTexts> kDeferredPairingTexts{
    .en = {.title = QStringLiteral("Sign in to a found account?"),
           .text = QStringLiteral("A device sign-in is waiting for a device like this one. If you go on, this "
                                  "computer signs in to that account and uses its subscription and devices. Go on "
                                  "only if you started the sign-in yourself."),
           .matchedBy = QStringLiteral("Matched by window size %1 × %2 and language %3 only."),
           .join = QStringLiteral("Sign in"),
           .decline = QStringLiteral("Not now")},
    .ru = {.title = QStringLiteral("Войти в найденный аккаунт?"),
           .text = QStringLiteral("Для устройства, похожего на это, ожидается вход. Если продолжить, этот компьютер "
                                  "войдёт в тот аккаунт и будет пользоваться его подпиской и устройствами. "
                                  "Продолжайте, только если вход начали вы сами."),
           .matchedBy = QStringLiteral("Совпадение только по размеру окна %1 × %2 и языку %3."),
           .join = QStringLiteral("Войти"),
           .decline = QStringLiteral("Не сейчас")}};

}  // namespace tovrin
