#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace tovrin {

// The application's one failure type for backend calls: the backend's or the client's code,
// the message, and the HTTP status when there was one. The message is the server's wording and
// is never shown to users; screens use localizeMobileApiError.
class MobileApiException : public std::runtime_error {
 public:
  MobileApiException(QString code, QString message, std::optional<int> statusCode = std::nullopt);

  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  std::optional<int> statusCode() const { return statusCode_; }

  // "MobileApiException(code: X, message: Y, statusCode: 401)"; "null" without a status.
  QString toString() const;

 private:
  QString code_;
  QString message_;
  std::optional<int> statusCode_;
};

}  // namespace tovrin
