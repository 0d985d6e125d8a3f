/*
 * Checks how an exception becomes a presentation error. What decides is whether the error offers a
 * list of field errors: a list, even an empty one, gives a field error, and everything else gives
 * the base error.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/errors/error_utils.h"

using namespace tovrin;

namespace {

// Inherits from both an exception type and the details interface, so it can be thrown normally and
// still be asked for its field errors.
class FakePlatformError : public std::runtime_error, public PlatformReplyErrorDetails {
 public:
  explicit FakePlatformError(std::optional<std::vector<PresentationField>> fields)
      : std::runtime_error("platform"), fields_(std::move(fields)) {}
  std::optional<std::vector<PresentationField>> replyFieldErrors() const override { return fields_; }

 private:
  std::optional<std::vector<PresentationField>> fields_;
};

}  // namespace

TEST(ErrorUtilsTest, MapsByPresenceOfFieldErrorList) {
  auto base = ErrorUtils::toPresentationError(std::make_exception_ptr(FakePlatformError(std::nullopt)));
  EXPECT_NE(dynamic_cast<const PresentationBaseError*>(base.get()), nullptr);
  EXPECT_EQ(base->toString(), "PresentationBaseError");

  // An empty list is not the same as no list: it still maps to a field error, with zero fields.
  auto empty = ErrorUtils::toPresentationError(std::make_exception_ptr(FakePlatformError(std::vector<PresentationField>{})));
  auto* emptyFields = dynamic_cast<const PresentationFieldError*>(empty.get());
  ASSERT_NE(emptyFields, nullptr);
  EXPECT_TRUE(emptyFields->fields().empty());

  auto two = ErrorUtils::toPresentationError(
      std::make_exception_ptr(FakePlatformError(std::vector<PresentationField>{{0, 1}, {1, 2}})));
  auto* twoFields = dynamic_cast<const PresentationFieldError*>(two.get());
  ASSERT_NE(twoFields, nullptr);
  EXPECT_EQ(twoFields->fields(), (std::vector<PresentationField>{{0, 1}, {1, 2}}));
  EXPECT_EQ(two->toString(), "PresentationFieldError(fields: 2)");
}

TEST(ErrorUtilsTest, AnyOtherErrorIsBase) {
  // Three inputs without details: an ordinary exception, a thrown int that is no std::exception,
  // and a null pointer. Mapping must return a base error for each and not throw.
  for (const auto& error : {std::make_exception_ptr(std::runtime_error("x")), std::make_exception_ptr(42),
                            std::exception_ptr()}) {
    auto mapped = ErrorUtils::toPresentationError(error);
    EXPECT_NE(dynamic_cast<const PresentationBaseError*>(mapped.get()), nullptr);
  }
}
