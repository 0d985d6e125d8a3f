/*
 * Picks three legal documents out of a list of configured files by scoring each file's id and name
 * against keyword lists. resolve() has findDocument() search the list once per kind and fills gaps
 * with defaults or, for the consent, with the privacy policy's address. Files and keywords pass
 * through the same normalizeLookup(), so dashes, underscores and capitals do not affect a match.
 * signature() joins the resolved values into one string that changes with titles and addresses.
 */
#include "feature/login/widgets/login_legal_documents.h"

#include <QRegularExpression>

#include <array>

namespace tovrin {
namespace {

using Kind = LoginLegalDocuments::Kind;

// detectKind() tries the kinds in this order, so the order decides which one wins when a file
// matches several.
constexpr std::array kKinds{Kind::privacyPolicy, Kind::personalDataConsent, Kind::userAgreement};

struct KindTexts {
  const char16_t* displayEn;
  const char16_t* displayRu;
  // The link words are lower case, and the Russian ones are inflected to fit after the consent
  // prefixes; the display titles stand alone.
  const char16_t* linkEn;
  const char16_t* linkRu;
};

const KindTexts& textsOf(Kind kind) {
  static const KindTexts privacy{u"Privacy policy", u"Политика конфиденциальности", u"privacy policy",
                                 u"политикой конфиденциальности"};
  static const KindTexts consent{u"Personal data processing consent", u"Согласие на обработку персональных данных",
                                 u"personal data processing consent", u"согласия на обработку персональных данных"};
  static const KindTexts agreement{u"User agreement", u"Пользовательское соглашение", u"user agreement",
                                   u"пользовательского соглашения"};
  switch (kind) {
    case Kind::privacyPolicy: return privacy;
    case Kind::personalDataConsent: return consent;
    case Kind::userAgreement: break;
  }
  return agreement;
}

QString displayTitle(bool russian, Kind kind) {
  const auto& t = textsOf(kind);
  return QString::fromUtf16(russian ? t.displayRu : t.displayEn);
}

QString consentTitle(bool russian, Kind kind) {
  const auto& t = textsOf(kind);
  return QString::fromUtf16(russian ? t.linkRu : t.linkEn);
}

struct Keywords {
  QStringList exact;
  QStringList fragments;
};

// "privacy-policy" and "privacy_policy" both become "privacy policy" here; the duplicate does no
// harm, since the exact list is only asked whether it contains a value.
Keywords normalized(std::initializer_list<const char16_t*> exact, std::initializer_list<const char16_t*> fragments) {
  Keywords out;
  for (auto* e : exact) out.exact << LoginLegalDocuments::normalizeLookup(QString::fromUtf16(e));
  for (auto* f : fragments) out.fragments << LoginLegalDocuments::normalizeLookup(QString::fromUtf16(f));
  return out;
}

const Keywords& keywordsOf(Kind kind) {
  static const Keywords privacy = normalized(
      {u"privacy", u"privacy-policy", u"privacy_policy", u"privacy-notice", u"policy"},
      {u"privacy", u"конфиден", u"политика"});
  static const Keywords consent = normalized(
      {u"consent", u"personal-data-consent", u"personal_data_consent", u"pd-consent", u"soglasie"},
      {u"consent", u"согласие"});
  static const Keywords agreement = normalized({u"terms", u"terms-of-use", u"terms_of_use", u"offer", u"oferta",
                                                u"agreement", u"user-agreement", u"user_agreement"},
                                               {u"terms", u"offer", u"agreement", u"оферт", u"пользовательск"});
  switch (kind) {
    case Kind::privacyPolicy: return privacy;
    case Kind::personalDataConsent: return consent;
    case Kind::userAgreement: break;
  }
  return agreement;
}

QString keyOf(const LegalFile& file) {
  const QString id = file.id.trimmed();
  return id.isEmpty() ? file.name.trimmed() : id;
}

// A file needs a score above 0 to be picked, and on a tie the earlier one stays. Each kind is
// searched separately, so one file may serve several kinds.
std::optional<LoginLegalDocumentLink> findDocument(bool russian, const std::vector<LegalFile>& files, Kind kind) {
  const LegalFile* best = nullptr;
  int bestScore = 0;
  for (const auto& file : files) {
    const int score = LoginLegalDocuments::matchScore(file, kind);
    if (score > bestScore) {
      best = &file;
      bestScore = score;
    }
  }
  if (!best) return std::nullopt;
  LoginLegalDocumentLink link{displayTitle(russian, kind), consentTitle(russian, kind), std::nullopt, keyOf(*best)};
  const QUrl url(best->url.trimmed(), QUrl::TolerantMode);
  // A matched file with an empty or invalid URL still counts as found, only without an address.
  // For the consent this means that resolve() does not fall back to the privacy policy.
  if (url.isValid() && !url.isEmpty()) link.address = url;
  return link;
}

LoginLegalDocumentLink defaultLink(bool russian, Kind kind) {
  const QString linkText = consentTitle(russian, kind);
  // With no file to supply an id or name, the link text serves as the key.
  return {displayTitle(russian, kind), linkText, std::nullopt, linkText};
}

std::optional<Kind> detectKind(const LegalFile& file) {
  for (Kind kind : kKinds) {
    if (LoginLegalDocuments::matchScore(file, kind) > 0) return kind;
  }
  return std::nullopt;
}

QString capitalize(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

}  // namespace

// A missing address leaves the last part empty, so a link that gains or changes its address gets a
// different value.
QString LoginLegalDocumentLink::signatureValue() const {
  const QString addressText = address ? address->toString().trimmed() : QString();
  return key.trimmed() + QStringLiteral("::") + displayTitle.trimmed() + QStringLiteral("::") + linkText.trimmed() + QStringLiteral("::") + addressText;
}

// Takes the link text first, while the struct lists displayTitle first; both are QStrings, so a
// swapped call would still compile. The address and key are kept.
LoginLegalDocumentLink LoginLegalDocumentLink::copyWith(QString newLinkText, QString newDisplayTitle) const {
  return {std::move(newDisplayTitle), std::move(newLinkText), address, key};
}

QString LoginLegalDocuments::normalizeLookup(const QString& text) {
  static const QRegularExpression kOther(QStringLiteral("[^a-z0-9а-яё]+"));
  static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
  QString out = text.trimmed().toLower();
  out.replace(kOther, QStringLiteral(" "));
  out.replace(kSpaces, QStringLiteral(" "));
  return out.trimmed();
}

// For the privacy kind an id of "privacy-policy" scores 12 as an exact match and 4 for the
// fragment "privacy"; the name "Privacy Policy" adds 10 and 3, which makes 29.
int LoginLegalDocuments::matchScore(const LegalFile& file, Kind kind) {
  const QString id = normalizeLookup(file.id);
  const QString name = normalizeLookup(file.name);
  const Keywords& keywords = keywordsOf(kind);
  int score = 0;
  if (keywords.exact.contains(id)) score += 12;
  if (keywords.exact.contains(name)) score += 10;
  for (const auto& fragment : keywords.fragments) {
    if (fragment.isEmpty()) continue;
    if (id.contains(fragment)) score += 4;
    if (name.contains(fragment)) score += 3;
  }
  return score;
}

LoginLegalDocuments LoginLegalDocuments::resolve(bool russian, const std::vector<LegalFile>& files) {
  LoginLegalDocuments out;
  out.privacyPolicy = findDocument(russian, files, Kind::privacyPolicy).value_or(defaultLink(russian, Kind::privacyPolicy));
  if (auto consent = findDocument(russian, files, Kind::personalDataConsent)) {
    out.personalDataConsent = *consent;
  } else {
    // Without its own file the consent statement opens the privacy policy.
    out.personalDataConsent = out.privacyPolicy.copyWith(consentTitle(russian, Kind::personalDataConsent),
                                                         displayTitle(russian, Kind::personalDataConsent));
  }
  out.userAgreement = findDocument(russian, files, Kind::userAgreement).value_or(defaultLink(russian, Kind::userAgreement));
  return out;
}

QString LoginLegalDocuments::displayTitleForFile(bool russian, const LegalFile& file) {
  // A recognised file gets the standard title in the chosen language; another keeps its own name,
  // or its id when the name is blank, with the first letter raised.
  if (auto kind = detectKind(file)) return displayTitle(russian, *kind);
  const QString name = file.name.trimmed();
  return capitalize(name.isEmpty() ? file.id.trimmed() : name);
}

QString LoginLegalDocuments::signature() const {
  return privacyPolicy.signatureValue() + u'|' + personalDataConsent.signatureValue() + u'|' +
         userAgreement.signatureValue();
}

}  // namespace tovrin
