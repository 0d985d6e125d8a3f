#pragma once

#include <exception>
#include <memory>

#include "common/errors/presentation_error.h"

namespace tovrin {

class ErrorUtils {
 public:
  // A field error for a plug-in reply with a field-error list (even an empty one);
  // a base error for anything else, a null pointer included.
  static std::shared_ptr<const PresentationError> toPresentationError(const std::exception_ptr& error);
  static std::shared_ptr<const PresentationError> toPresentationError(const std::exception& error);
};

}  // namespace tovrin
