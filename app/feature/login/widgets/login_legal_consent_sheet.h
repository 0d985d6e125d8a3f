/*
 * Declares the sheet that asks for three legal consents, together with its English and Russian
 * texts. Boxes, statements and hover flags sit in parallel arrays with one slot per document, and
 * opening a document runs as a coroutine bound to the sheet's lifetime scope.
 */
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "common/l10n/localized_texts.h"
#include "feature/login/widgets/login_legal_documents.h"

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class UrlLauncher;

struct ConsentTexts {
  QString title;
  QString text;
  QString reviewedPrefix;
  QString consentPrefix;
  QString acceptPrefix;
  QString cancel;
  QString continueLabel;
  QString noAddress;
  QString openFailed;
};

inline const LocalizedTexts<ConsentTexts> kConsentTexts{
    .en = {.title = QStringLiteral("Documents and consent"),
           .text = QStringLiteral("To continue, review the required documents and confirm your consent to personal "
                                  "data processing."),
           .reviewedPrefix = QStringLiteral("I have reviewed the "),
           .consentPrefix = QStringLiteral("I consent to personal data processing under the terms of the "),
           .acceptPrefix = QStringLiteral("I accept the terms of the "),
           .cancel = QStringLiteral("Cancel"),
           .continueLabel = QStringLiteral("Continue"),
           .noAddress = QStringLiteral("The document link is temporarily unavailable. Update the /config files list."),
           .openFailed = QStringLiteral("Failed to open the document.")},
    .ru = {.title = QStringLiteral("Документы и согласие"),
           .text = QStringLiteral("Для продолжения подтвердите ознакомление с обязательными документами и согласие на "
                                  "обработку персональных данных."),
           .reviewedPrefix = QStringLiteral("Я ознакомился(ась) с "),
           .consentPrefix = QStringLiteral("Я даю согласие на обработку персональных данных на условиях "),
           .acceptPrefix = QStringLiteral("Я принимаю условия "),
           .cancel = QStringLiteral("Отмена"),
           .continueLabel = QStringLiteral("Продолжить"),
           .noAddress = QStringLiteral("Ссылка на документ временно недоступна"),
           .openFailed = QStringLiteral("Не удалось открыть документ.")}};

// The three consent statements with links to their documents. Closes with true when all
// three are ticked and the user continues, false on "Cancel" or Esc.
class LoginLegalConsentSheet final : public QWidget {
  Q_OBJECT
 public:
  // The documents are moved into the sheet, but the launcher is held by reference and must outlive
  // it.
  LoginLegalConsentSheet(bool russian, LoginLegalDocuments documents, UrlLauncher& launcher,
                         QWidget* parent = nullptr);

  bool allChecked() const;
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void openDocument(const LoginLegalDocumentLink& link);
#ifndef Q_MOC_RUN
  ScopedTask<void> launchDocument(QUrl url);
#endif
  void refresh();
  // Hides QWidget::close(), so inside this class close needs its argument; the bool becomes the
  // result that the sheet is popped with.
  void close(bool accepted);
  // Index 0 is the privacy policy, 1 the personal-data consent, and anything higher the user
  // agreement.
  const LoginLegalDocumentLink& documentOf(std::size_t index) const;

  // Refers into the global kConsentTexts and is bound once in the constructor, so the language
  // stays fixed for the sheet's life.
  const ConsentTexts& texts_;
  LoginLegalDocuments documents_;
  UrlLauncher& launcher_;
  std::array<QCheckBox*, 3> boxes_{};
  std::array<QLabel*, 3> statements_{};
  // True while the pointer is over the link of that row.
  std::array<bool, 3> overLink_{};
  QPushButton* cancel_;
  QPushButton* continue_;
  // Last: ends the sheet's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
