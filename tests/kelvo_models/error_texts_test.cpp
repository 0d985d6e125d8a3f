/*
 * Pins the messages users see when a request or the local storage fails. A failure goes in as a
 * code with an optional HTTP status, or as an exception pointer, and the tests compare the chosen
 * English or Russian text. The order of the rules matters, since one failure can fit several of
 * them. Server wording must not reach the user.
 */
#include "data/remote/localize_mobile_api_error.h"

#include "common/storage/storage_error.h"
#include "data/database/sql_error.h"
#include "data/repository/token_storage.h"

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
  // Rows that fit two rules fix their order. A known code is trimmed, matched in either case, and
  // beats the status, so ACCOUNT_BLOCKED with 503 names the account. With no status, HTTP_503
  // supplies its own number, and HTTP_ABC, which has none, ends in the generic text.
  // UPLOAD_TIMEOUT with status 0 is a timeout before it is a network error, and a QTNETWORK_ code
  // means the network only while no status came back: with 400 it is generic.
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
  // With no rule for the code or for 404, the reader gets the generic Russian text, not the
  // server's words. A fallback passed by the caller replaces it.
  EXPECT_EQ(localizeMobileApiError(true, notFound), QString::fromUtf8("Не получилось, попробуйте позже"));
  EXPECT_EQ(localizeMobileApiError(true, notFound, QString("Mine")), "Mine");
  EXPECT_EQ(localizeMobileApiError(true, MobileApiException("REFERRAL_OWN_CODE", "", 400)),
            QString::fromUtf8("Нельзя использовать собственный реферальный код."));
  // The text form is for logs, so it does keep the server's message, and an absent status prints
  // as null.
  EXPECT_EQ(MobileApiException("X", "Y").toString(), "MobileApiException(code: X, message: Y, statusCode: null)");
}

// A failure of this computer's disk is said as such, with where, whatever step met it; a store's
// other failures and the database's other errors keep the caller's text.
TEST(ErrorTexts, DiskFailuresNameTheDiskAndWhere) {
  using tovrin::StorageException;
  const QString file = QStringLiteral("/home/ann/.local/share/app/preferences.json");
  const QString fallback = QStringLiteral("Failed to continue as guest. Please try again.");
  struct Case {
    // Held as exception_ptr so that unrelated exception types fit one table.
    const char* name;
    std::exception_ptr failure;
    // Three states: a path, an empty string for a disk failure whose place is unknown, and none
    // for a failure that is not the disk's. Testing only for emptiness would merge the last two.
    std::optional<QString> where;  // none: not the disk's
  };
  // The read-only row uses 8 | (1 << 8), which is 264: an extended code whose low byte is still 8.
  // Comparing the full number with 8 would miss it. WrongType and the constraint error carry a
  // path too, so having a path does not make a failure the disk's.
  const Case cases[] = {
      {"write refused", std::make_exception_ptr(StorageException(StorageException::Code::WriteFailed, "w", file)),
       file},
      {"no key", std::make_exception_ptr(StorageException(StorageException::Code::KeyUnavailable, "k", file)), file},
      {"unreadable, nowhere", std::make_exception_ptr(StorageException(StorageException::Code::ReadFailed, "r")),
       QString()},
      {"session record", std::make_exception_ptr(tovrin::SessionPersistException(file)), file},
      {"database full", std::make_exception_ptr(tovrin::db::SqlException(13, "database or disk is full", file)), file},
      {"database read-only", std::make_exception_ptr(tovrin::db::SqlException(8 | (1 << 8), "readonly", file)), file},
      {"wrong type", std::make_exception_ptr(StorageException(StorageException::Code::WrongType, "t", file)),
       std::nullopt},
      {"constraint", std::make_exception_ptr(tovrin::db::SqlException(19, "constraint", file)), std::nullopt},
      {"service", std::make_exception_ptr(MobileApiException("HTTP_0", "down")), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tovrin::storageFailureLocation(c.failure), c.where);
    const QString en = tovrin::localizeFailure(false, c.failure, fallback);
    const QString ru = tovrin::localizeFailure(true, c.failure, fallback);
    // The fallback text has no "disk" in it, so finding the word would mean the disk message was
    // chosen wrongly.
    if (!c.where) {
      EXPECT_FALSE(en.contains(QStringLiteral("disk")));
      continue;
    }
    EXPECT_TRUE(en.startsWith(QStringLiteral("Could not save or read the app's data: this computer's disk is full")))
        << en.toStdString();
    EXPECT_TRUE(ru.startsWith(QString::fromUtf8("Не удалось сохранить или прочитать данные приложения")))
        << ru.toStdString();
    // The path appears exactly when it is known, in both languages.
    EXPECT_EQ(en.contains(file), !c.where->isEmpty());
    EXPECT_EQ(ru.contains(file), !c.where->isEmpty());
    // With an empty location the message must not show its unfilled placeholder.
    EXPECT_FALSE(en.contains(QStringLiteral("%1")));
  }
}
