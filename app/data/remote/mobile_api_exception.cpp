/*
 * Builds one text for a failed backend call and gives that same text through what() and
 * toString().
 */
#include "data/remote/mobile_api_exception.h"

namespace tovrin {
namespace {
QString describe(const QString& code, const QString& message, std::optional<int> status) {
  return QStringLiteral("MobileApiException(code: ") + code + QStringLiteral(", message: ") + message +
         QStringLiteral(", statusCode: ") + (status ? QString::number(*status) : QStringLiteral("null")) + u')';
}
}  // namespace

// The base class is initialised first, so describe reads code and message before the members move
// them away.
MobileApiException::MobileApiException(QString code, QString message, std::optional<int> statusCode)
    : std::runtime_error(describe(code, message, statusCode).toStdString()),
      code_(std::move(code)),
      message_(std::move(message)),
      statusCode_(statusCode) {}

QString MobileApiException::toString() const { return describe(code_, message_, statusCode_); }

}  // namespace tovrin
