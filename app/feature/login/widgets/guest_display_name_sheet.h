/*
 * Holds the wording and the widget declaration of a guest name prompt: one text field with a
 * continue and a cancel button, plus overrides for key and show events. The texts exist in English
 * and Russian as one shared constant.
 */
#pragma once

#include <QPushButton>
#include <QWidget>

#include "common/l10n/localized_texts.h"
#include "feature/login/widgets/login_input.h"

namespace tovrin {

struct GuestNameTexts {
  QString title;
  QString text;
  QString label;
  QString continueLabel;
  QString cancel;
};

// The designated initializers must follow the declaration order of the GuestNameTexts fields, so a
// new text goes into the struct and into both languages at the same position. One left out here
// would be an empty QString.
inline const LocalizedTexts<GuestNameTexts> kGuestNameTexts{
    .en = {.title = QStringLiteral("What's your name?"),
           .text = QStringLiteral("Name is required to continue as a guest"),
           .label = QStringLiteral("Your name"),
           .continueLabel = QStringLiteral("Continue"),
           .cancel = QStringLiteral("Cancel")},
    .ru = {.title = QStringLiteral("Как вас зовут?"),
           .text = QStringLiteral("Имя обязательно для продолжения"),
           .label = QStringLiteral("Ваше имя"),
           .continueLabel = QStringLiteral("Продолжить"),
           .cancel = QStringLiteral("Отмена")}};

// Asks a guest for the account's name. Closes with the trimmed name (a QString), or with
// nothing on "Cancel", Esc or a dismissal.
class GuestDisplayNameSheet final : public QWidget {
  Q_OBJECT
 public:
  GuestDisplayNameSheet(bool russian, const QString& initialName, QWidget* parent = nullptr);

  bool canContinue() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void submit();
  void refresh();

  LoginInputField* field_;
  QPushButton* continue_;
  QPushButton* cancel_;
};

}  // namespace tovrin
