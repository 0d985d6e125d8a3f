/*
 * Reduces the field errors of a host API error reply to pairs of integers, so callers can read
 * them without the codec or the message types.
 */
#include "corvel/models/platform_exception.h"

#include "corvel/models/host_api_messages.h"

namespace tovrin {

std::optional<std::vector<PresentationField>> PlatformException::replyFieldErrors() const {
  if (!details_) return std::nullopt;
  const auto* custom = details_->getIf<engine::CustomEncodableValue>();
  const auto* reply = custom != nullptr ? custom->get<corvel::PlatformErrorResponse>() : nullptr;
  // An empty list passes this check and gives an empty vector, not nullopt.
  if (reply == nullptr || !reply->fieldErrors) return std::nullopt;
  std::vector<PresentationField> fields;
  fields.reserve(reply->fieldErrors->size());
  for (const corvel::PlatformFieldError& error : *reply->fieldErrors) {
    fields.push_back({static_cast<int>(error.code), static_cast<int>(error.field)});
  }
  return fields;
}

}  // namespace tovrin
