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

QString socialSignInErrorText(const QString& fallback, std::exception_ptr error) {
  const auto code = socialSignInErrorCode(error);
  if (!code) return fallback;
  return fallback + QStringLiteral(" (") + *code + u')';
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
