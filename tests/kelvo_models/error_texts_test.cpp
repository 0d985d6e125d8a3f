#include "data/remote/localize_mobile_api_error.h"

#include <gtest/gtest.h>

using tovrin::localizeMobileApiError;
using tovrin::MobileApiException;

namespace {
const QString kTimeout = "Request timed out. Please try again.";
const QString kNetwork = "Network error. Check your connection and try again.";
const QString kRate = "Too many attempts. Wait a little and try again.";
const QString kUnavailable = "Service is temporarily unavailable. Please try again later.";
const QString kGeneric = "Could not complete the request. Please try again later.";
}  // namespace

TEST(ErrorTexts, RulesInOrder) {
  struct Case {
    const char* code;
    std::optional<int> status;
    QString expected;
  };
  const Case cases[] = {
      {" promo_expired ", std::nullopt, "Promo code has expired."},
      {"ACCOUNT_BLOCKED", 503, "Account is blocked. Contact support."},
      {"HTTP_503", std::nullopt, kUnavailable},
      {"HTTP_404", std::nullopt, kGeneric},
      {"HTTP_504", std::nullopt, kTimeout},
      {"SOMETHING", 504, kTimeout},
      {"HTTP_0", std::nullopt, kNetwork},
      {"ODD", 0, kNetwork},
      {"UPLOAD_TIMEOUT", 0, kTimeout},
      {"ODD", 429, kRate},
      {"TOO_MANY_ATTEMPTS", 400, kRate},
      {"HTTP_ABC", std::nullopt, kGeneric},
      {"QTNETWORK_CONNECTION_REFUSED", std::nullopt, kNetwork},
      {"QTNETWORK_CONNECTION_REFUSED", 400, kGeneric},
      {"", 500, kUnavailable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localizeMobileApiError(false, MobileApiException(c.code, "server words", c.status)), c.expected)
        << c.code;
  }
}

TEST(ErrorTexts, LanguageFallbackAndTextForm) {
  const MobileApiException notFound("WHATEVER", "secret server words", 404);
  EXPECT_EQ(localizeMobileApiError(true, notFound), QString::fromUtf8("Не получилось, попробуйте позже"));
  EXPECT_EQ(localizeMobileApiError(true, notFound, QString("Mine")), "Mine");
  EXPECT_EQ(localizeMobileApiError(true, MobileApiException("REFERRAL_OWN_CODE", "", 400)),
            QString::fromUtf8("Нельзя использовать собственный реферальный код."));
  EXPECT_EQ(MobileApiException("X", "Y").toString(), "MobileApiException(code: X, message: Y, statusCode: null)");
}
