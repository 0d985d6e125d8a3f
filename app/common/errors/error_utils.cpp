/*
 * Turns a caught failure into the kind of error a screen can show, keeping field errors when the
 * exception can supply them.
 */
#include "common/errors/error_utils.h"

namespace tovrin {

QString PresentationFieldError::toString() const {
  return QStringLiteral("PresentationFieldError(fields: %1)").arg(fields_.size());
}

std::shared_ptr<const PresentationError> ErrorUtils::toPresentationError(const std::exception& error) {
  if (const auto* reply = dynamic_cast<const PlatformReplyErrorDetails*>(&error)) {
    // Without a field list the reply falls through to the base error.
    if (auto fields = reply->replyFieldErrors()) {
      return std::make_shared<PresentationFieldError>(std::move(*fields));
    }
  }
  return std::make_shared<PresentationBaseError>();
}

std::shared_ptr<const PresentationError> ErrorUtils::toPresentationError(const std::exception_ptr& error) {
  if (!error) {
    return std::make_shared<PresentationBaseError>();
  }
  try {
    // Rethrowing is the way to reach the object behind an exception_ptr; exceptions outside
    // std::exception end in the catch-all.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return toPresentationError(e);
  } catch (...) {
    return std::make_shared<PresentationBaseError>();
  }
}

}  // namespace tovrin
