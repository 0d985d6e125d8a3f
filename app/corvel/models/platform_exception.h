#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "common/errors/presentation_error.h"

namespace tovrin::engine {
class EncodableValue;
}

namespace tovrin {

// A failure that crossed a platform channel, or one the application raises in the same shape:
// a code, an optional message and optional details (for the host API possibly a
// PlatformErrorResponse). what() carries code and message only, never the details.
class PlatformException : public std::runtime_error, public PlatformReplyErrorDetails {
 public:
  explicit PlatformException(QString code, std::optional<QString> message = std::nullopt,
                             std::shared_ptr<const engine::EncodableValue> details = nullptr)
      : std::runtime_error(describe(code, message)),
        code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}

  const QString& code() const { return code_; }
  const std::optional<QString>& message() const { return message_; }
  // Null when the failure carried no details (or null details).
  const engine::EncodableValue* details() const { return details_.get(); }

  // The field errors of the plug-in's error reply when the details are one and it has a list.
  std::optional<std::vector<PresentationField>> replyFieldErrors() const override;

 private:
  static std::string describe(const QString& code, const std::optional<QString>& message) {
    QString text = QStringLiteral("PlatformException(") + code;
    if (message) text += QStringLiteral(", ") + *message;
    return (text + QLatin1Char(')')).toStdString();
  }

  QString code_;
  std::optional<QString> message_;
  std::shared_ptr<const engine::EncodableValue> details_;
};

}  // namespace tovrin
