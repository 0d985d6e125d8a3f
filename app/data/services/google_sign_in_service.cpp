#include "data/services/google_sign_in_service.h"

#include <QRegularExpression>

namespace tovrin {
namespace {

constexpr qsizetype kAnalyticsTextLimit = 120;

}  // namespace

std::optional<QString> socialSignInErrorCode(std::exception_ptr error) {
  static const QRegularExpression kSafeCode(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._-]{0,47}\\z"));
  std::optional<QString> candidate;
  try {
    std::rethrow_exception(error);
  } catch (const SocialSignInFailure& failure) {
    if (failure.code()) candidate = failure.code()->trimmed();
  } catch (...) {
    // Other failures have no kind a user could read (a compiler's type name is not one).
  }
  if (!candidate || !kSafeCode.match(*candidate).hasMatch()) return std::nullopt;
  return candidate;
}

bool socialSignInUnavailable(std::exception_ptr error) {
  return socialSignInErrorCode(error) == QStringLiteral("google-sign-in-unavailable");
}

QString socialSignInErrorText(const QString& fallback, std::exception_ptr error, bool russian) {
  // A code is ours or the provider's word for the failure; the user reads what it means, and
  // only where that helps them decide what to do next.
  struct Kind {
    const char16_t* code;
    const char16_t* en;
    const char16_t* ru;
  };
  static constexpr Kind kKinds[] = {
      {u"google-sign-in-timeout", u"the sign-in window was open too long", u"окно входа было открыто слишком долго"},
      {u"firebase-init-timeout", u"the sign-in service did not answer", u"сервис входа не ответил"},
      {u"network-request-failed", u"no connection to the sign-in service", u"нет связи с сервисом входа"},
      {u"user-disabled", u"this account is disabled", u"этот аккаунт отключён"},
  };
  const auto code = socialSignInErrorCode(error);
  if (!code) return fallback;
  for (const Kind& kind : kKinds) {
    if (code->compare(QStringView(kind.code), Qt::CaseInsensitive) == 0) {
      return fallback + QStringLiteral(" (") + QString::fromUtf16(russian ? kind.ru : kind.en) + u')';
    }
  }
  return fallback;
}

std::optional<QString> sanitizeForAnalytics(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  static const QRegularExpression kTag(QStringLiteral("<[^>]*>"));
  static const QRegularExpression kSpace(QStringLiteral("\\s+"));
  QString out = *text;
  out.replace(kTag, QStringLiteral(" "));
  out.replace(kSpace, QStringLiteral(" "));
  out = out.trimmed();
  if (out.isEmpty()) return std::nullopt;
  if (out.size() > kAnalyticsTextLimit) return out.left(kAnalyticsTextLimit) + QChar(0x2026);
  return out;
}

}  // namespace tovrin
