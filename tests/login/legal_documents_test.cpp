/*
 * Checks how a list of legal files is matched to three documents: privacy policy, data consent and
 * user agreement. Each file gets a keyword score per document from its id and name, the best score
 * wins, and gaps are filled with defaults or from the privacy policy. The tests call static
 * functions directly and share no state.
 */
#include <gtest/gtest.h>

#include "feature/login/widgets/login_legal_documents.h"

namespace {

using tovrin::LegalFile;
using tovrin::LoginLegalDocuments;
using Kind = LoginLegalDocuments::Kind;

TEST(LegalDocuments, KeywordScoring) {
  struct Case {
    LegalFile file;
    int privacy, consent, agreement;
  };
  // Scores ignore case, hyphens, underscores and repeated spaces: "TERMS  of_USE" is read as
  // "terms of use" and gives 13 for the agreement and 0 for the others.
  const Case cases[] = {
      {{"privacy-policy", QStringLiteral("Политика конфиденциальности"), ""}, 22, 0, 0},
      {{"x1", "TERMS  of_USE", ""}, 0, 0, 13},
      {{"Personal_Data-Consent", "", ""}, 0, 16, 0},
      {{"", "", ""}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.id.toStdString() + "/" + c.file.name.toStdString());
    EXPECT_EQ(LoginLegalDocuments::matchScore(c.file, Kind::privacyPolicy), c.privacy);
    EXPECT_EQ(LoginLegalDocuments::matchScore(c.file, Kind::personalDataConsent), c.consent);
    EXPECT_EQ(LoginLegalDocuments::matchScore(c.file, Kind::userAgreement), c.agreement);
  }
  EXPECT_EQ(LoginLegalDocuments::normalizeLookup(QStringLiteral("  User_Agreement--Ёлка! ")),
            QStringLiteral("user agreement ёлка"));
}

TEST(LegalDocuments, WithoutFilesDefaultsHaveNoAddressAndConsentSharesPrivacy) {
  const auto docs = LoginLegalDocuments::resolve(false, {});
  EXPECT_FALSE(docs.privacyPolicy.address);
  EXPECT_FALSE(docs.userAgreement.address);
  EXPECT_EQ(docs.privacyPolicy.key, QStringLiteral("privacy policy"));
  EXPECT_EQ(docs.userAgreement.key, QStringLiteral("user agreement"));
  EXPECT_EQ(docs.personalDataConsent.key, docs.privacyPolicy.key);
  EXPECT_EQ(docs.personalDataConsent.linkText, QStringLiteral("personal data processing consent"));
  // The signature lists privacy, consent and agreement, parted by '|', each as key::title::link
  // text::address; with no address an entry ends in '::'.
  EXPECT_EQ(docs.signature(),
            QStringLiteral("privacy policy::Privacy policy::privacy policy::|"
                           "privacy policy::Personal data processing consent::personal data processing consent::|"
                           "user agreement::User agreement::user agreement::"));
}

TEST(LegalDocuments, ResolvePicksTheFirstBestFileAndConsentFallsBackToPrivacyAddress) {
  const std::vector<LegalFile> files{{"policy", "", " https://x.test/first "},
                                     {"privacy", "", "https://x.test/second"},
                                     {"", " Offer ", "https://x.test/offer"}};
  const auto docs = LoginLegalDocuments::resolve(true, files);
  EXPECT_EQ(docs.privacyPolicy.address, QUrl(QStringLiteral("https://x.test/second")));  // 12+4 beats 12
  // No file matches the consent, so it borrows the privacy address while its title stays its own.
  EXPECT_EQ(docs.personalDataConsent.address, docs.privacyPolicy.address);
  EXPECT_EQ(docs.personalDataConsent.displayTitle, QStringLiteral("Согласие на обработку персональных данных"));
  EXPECT_EQ(docs.userAgreement.key, QStringLiteral("Offer"));
  EXPECT_NE(docs.signature(), LoginLegalDocuments::resolve(false, files).signature());

  const std::vector<LegalFile> tie{{"terms", "", "https://x.test/a"}, {"offer", "", "https://x.test/b"}};
  // With equal scores the earlier file stays chosen, so the order of the list matters.
  EXPECT_EQ(LoginLegalDocuments::resolve(false, tie).userAgreement.address, QUrl(QStringLiteral("https://x.test/a")));
}

TEST(LegalDocuments, DisplayTitleForFile) {
  // A file of no known kind shows its trimmed name, or its id if the name is empty, with a capital
  // first letter. "oferta" is recognised, so the standard title replaces the name Whatever.
  EXPECT_EQ(LoginLegalDocuments::displayTitleForFile(false, {"", "  refund rules ", ""}), QStringLiteral("Refund rules"));
  EXPECT_EQ(LoginLegalDocuments::displayTitleForFile(false, {" cookies ", "", ""}), QStringLiteral("Cookies"));
  EXPECT_EQ(LoginLegalDocuments::displayTitleForFile(false, {"", "", ""}), QString());
  EXPECT_EQ(LoginLegalDocuments::displayTitleForFile(true, {"oferta", "Whatever", ""}),
            QStringLiteral("Пользовательское соглашение"));
}

}  // namespace
