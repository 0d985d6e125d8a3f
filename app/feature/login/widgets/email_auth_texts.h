/*
 * Holds the wording of the e-mail sign-in in English and Russian and picks one set by a flag. Both
 * the controller, for its error messages, and the sheet, for its labels, read from the same two
 * constant sets.
 */
#pragma once

#include <QString>

#include "common/l10n/localized_texts.h"

namespace tovrin {

// One language's full set of texts. The order of the fields matters: the designated initializers
// below must follow it, so a new field goes to the same place in both languages. A field left out
// there would compile and show as an empty text.
struct EmailAuthTexts {
  QString emailTitle;
  QString emailText;
  QString emailLabel;
  QString sendCode;
  QString cancel;
  QString codeTitle;
  // The address goes between this and the next field without added spaces, so any space belongs in
  // the texts themselves.
  QString codeTextBefore;
  QString codeTextAfter;
  QString spamHint;
  QString sendAgain;
  // The remaining seconds go between this and the next field. English gives "Send again in 30s",
  // while the Russian ending starts with a space before its unit.
  QString sendAgainInBefore;
  QString sendAgainInAfter;
  QString changeEmail;
  QString codeLabel;
  QString nameTitle;
  QString nameText;
  QString nameLabel;
  QString continueLabel;
  // Shown when the address fails the local check, before any request is made; `invalidCode` does
  // the same for the code.
  QString invalidEmail;
  // A fallback for a failed request, passed along with the exception to be localized;
  // `verifyFailed` and `nameFailed` serve the same way.
  QString sendFailed;
  QString invalidCode;
  QString verifyFailed;
  QString nameFailed;
};

// Being `inline`, this is one object shared by all sources that include the header. Several texts
// in both languages speak of a 4-digit code, which must agree with the controller's `kCodeLength`.
inline const LocalizedTexts<EmailAuthTexts> kEmailAuthTexts{
    .en = {.emailTitle = QStringLiteral("Sign in with email"),
           .emailText = QStringLiteral("Enter your email and we will send a 4-digit sign-in code."),
           .emailLabel = QStringLiteral("Email"),
           .sendCode = QStringLiteral("Send code"),
           .cancel = QStringLiteral("Cancel"),
           .codeTitle = QStringLiteral("Enter code"),
           .codeTextBefore = QStringLiteral("We sent a 4-digit code to "),
           .codeTextAfter = QStringLiteral("."),
           .spamHint = QStringLiteral("The email may be in your Spam folder."),
           .sendAgain = QStringLiteral("Send again"),
           .sendAgainInBefore = QStringLiteral("Send again in "),
           .sendAgainInAfter = QStringLiteral("s"),
           .changeEmail = QStringLiteral("Change email"),
           .codeLabel = QStringLiteral("Code"),
           .nameTitle = QStringLiteral("What's your name?"),
           .nameText = QStringLiteral("This name will be displayed in the app."),
           .nameLabel = QStringLiteral("Your name"),
           .continueLabel = QStringLiteral("Continue"),
           .invalidEmail = QStringLiteral("Enter a valid email address."),
           .sendFailed = QStringLiteral("Failed to send the code. Please try again."),
           .invalidCode = QStringLiteral("Enter the 4-digit code from the email."),
           .verifyFailed = QStringLiteral("Failed to verify the code. Please try again."),
           .nameFailed = QStringLiteral("Failed to save your name. Please try again.")},
    .ru = {.emailTitle = QStringLiteral("Вход по почте"),
           .emailText = QStringLiteral("Введите адрес почты, и мы отправим 4-значный код для входа."),
           .emailLabel = QStringLiteral("Почта"),
           .sendCode = QStringLiteral("Отправить код"),
           .cancel = QStringLiteral("Отмена"),
           .codeTitle = QStringLiteral("Введите код"),
           .codeTextBefore = QStringLiteral("Мы отправили 4-значный код на "),
           .codeTextAfter = QStringLiteral("."),
           .spamHint = QStringLiteral("Письмо могло попасть в папку «Спам»."),
           .sendAgain = QStringLiteral("Отправить еще раз"),
           .sendAgainInBefore = QStringLiteral("Отправить еще раз через "),
           .sendAgainInAfter = QStringLiteral(" с"),
           .changeEmail = QStringLiteral("Изменить почту"),
           .codeLabel = QStringLiteral("Код"),
           .nameTitle = QStringLiteral("Как вас зовут?"),
           .nameText = QStringLiteral("Это имя будет отображаться в приложении."),
           .nameLabel = QStringLiteral("Ваше имя"),
           .continueLabel = QStringLiteral("Продолжить"),
           .invalidEmail = QStringLiteral("Введите корректный адрес почты."),
           .sendFailed = QStringLiteral("Не удалось отправить код. Попробуйте снова."),
           .invalidCode = QStringLiteral("Введите 4-значный код из письма."),
           .verifyFailed = QStringLiteral("Не удалось проверить код. Попробуйте снова."),
           .nameFailed = QStringLiteral("Не удалось сохранить имя. Попробуйте снова.")}};

// Returns a reference into the constant table, not a copy, so callers can keep it for as long as
// they like, including across a `co_await`.
inline const EmailAuthTexts& emailAuthTexts(bool russian) { return russian ? kEmailAuthTexts.ru : kEmailAuthTexts.en; }

}  // namespace tovrin
