#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tovrin {

// One document file of the remote configuration.
struct LegalFile {
  QString id;
  QString name;
  QString url;
};

// One resolved legal document: its title, the words that link to it inside a consent
// statement, where it opens and what identifies it in the stored signature.
struct LoginLegalDocumentLink {
  QString displayTitle;
  QString linkText;
  std::optional<QUrl> address;
  QString key;

  QString signatureValue() const;
  LoginLegalDocumentLink copyWith(QString newLinkText, QString newDisplayTitle) const;
};

// The privacy policy, the personal-data consent and the user agreement, picked by keywords
// from the configuration's document files. Titles follow the interface language, so the
// signature changes with it and consent is asked again.
struct LoginLegalDocuments {
  enum class Kind { privacyPolicy, personalDataConsent, userAgreement };

  LoginLegalDocumentLink privacyPolicy;
  LoginLegalDocumentLink personalDataConsent;
  LoginLegalDocumentLink userAgreement;

  static LoginLegalDocuments resolve(bool russian, const std::vector<LegalFile>& files);
  static QString displayTitleForFile(bool russian, const LegalFile& file);
  QString signature() const;

  // Exposed for tests of the keyword scoring.
  static int matchScore(const LegalFile& file, Kind kind);
  static QString normalizeLookup(const QString& text);
};

}  // namespace tovrin
