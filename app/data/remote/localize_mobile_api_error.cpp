/*
 * Chooses the sentence a user sees for a failure, in Russian or English. A caught exception is
 * first tested for being a disk failure, then for being a backend failure, and otherwise yields
 * the caller's fallback. Backend failures go through a table of exact codes, then through broader
 * tests on code and status, where the first match wins. The order of these steps therefore decides
 * the text whenever several would apply.
 */
#include "data/remote/localize_mobile_api_error.h"

#include "common/storage/storage_error.h"
#include "common/text/text.h"
#include "data/database/sql_error.h"

#include <QHash>

namespace tovrin {
namespace {

// Our HTTP layer's own name, as it would prefix its own error codes.
constexpr char kTransportLibraryName[] = "QTNETWORK";

// Holds bare pointers, so both texts must outlive the table; string literals do.
struct Texts {
  const char* en;
  const char* ru;
};

QString pick(bool russian, const Texts& t) { return QString::fromUtf8(russian ? t.ru : t.en); }

// The table is built on the first call and shared afterwards. Keys must be upper case, because
// localizeMobileApiError upper-cases the code before looking it up. A code added twice would keep
// the later text, since insert replaces.
const QHash<QString, Texts>& knownCodes() {
  static const QHash<QString, Texts> table = [] {
    QHash<QString, Texts> t;
    auto add = [&t](std::initializer_list<const char*> codes, Texts texts) {
      for (const char* c : codes) t.insert(QString::fromLatin1(c), texts);
    };
    add({"UNAUTHORIZED", "SESSION_INVALIDATED", "AUTO_LOGIN_DISABLED"},
        {"Authorization required. Please try again.", "Требуется авторизация. Попробуйте снова."});
    add({"SOCIAL_LOGIN_REQUIRED"},
        {"Sign in with a social account to get access.", "Войдите через соцсети, чтобы получить доступ."});
    add({"ACCESS_REQUIRED", "SUBSCRIPTION_REQUIRED"}, {"An active access is required.", "Требуется активный доступ."});
    add({"PROMO_ALREADY_USED"}, {"This promo code has already been used.", "Этот промокод уже использован."});
    add({"PROMO_EXPIRED"}, {"Promo code has expired.", "Срок действия промокода истёк."});
    add({"PROMO_TYPE_PLACEHOLDER"},
        {"This promo type is not available yet.", "Этот тип промокода пока не поддерживается."});
    add({"PROMO_NOT_FOUND"}, {"Promo code not found.", "Промокод не найден."});
    add({"PROMO_EXHAUSTED"}, {"Promo code usage limit exceeded.", "Этот промокод достиг лимита использования."});
    add({"DISPLAY_NAME_REQUIRED"},
        {"Please enter your name to apply a promo code.", "Введите имя, чтобы применить промокод."});
    add({"ACCOUNT_BLOCKED"}, {"Account is blocked. Contact support.", "Аккаунт заблокирован. Обратитесь в поддержку."});
    add({"DEVICE_LIMIT_REACHED"},
        {"Device limit reached for this account. Remove an old device in Profile.",
         "Достигнут лимит устройств для аккаунта. Удалите лишнее устройство в аккаунте."});
    add({"DEVICE_UID_UNAVAILABLE"},
        {"Could not determine this device ID.", "Не удалось определить идентификатор этого устройства."});
    add({"CURRENT_DEVICE_DELETE_FORBIDDEN"},
        {"The current device cannot be deleted.", "Текущее устройство удалить нельзя."});
    add({"PRIMARY_DEVICE_REQUIRED"},
        {"Devices can only be managed from the primary device.",
         "Управлять устройствами можно только с основного устройства."});
    add({"DEVICE_PAIRING_EXPIRED"},
        {"This QR code is no longer valid. Generate a new one.", "QR-код больше не действует. Сгенерируйте новый."});
    // An unknown and an already consumed pairing share one text, while an expired one has its own
    // above.
    add({"DEVICE_PAIRING_NOT_FOUND", "DEVICE_PAIRING_CONSUMED"},
        {"This QR code is invalid. Generate a new one.", "QR-код недействителен. Сгенерируйте новый."});
    add({"BOOTSTRAP_FAILED"},
        {"Failed to load startup data from backend.", "Не удалось загрузить стартовые данные с backend."});
    add({"EMAIL_AUTH_UNAVAILABLE"},
        {"Email sign-in is temporarily unavailable.", "Вход по почте временно недоступен."});
    add({"EMAIL_DELIVERY_FAILED"},
        {"Failed to send the email code. Please try again.", "Не удалось отправить код. Попробуйте снова."});
    add({"EMAIL_AUTH_CHALLENGE_INVALID"},
        {"This email code request is no longer valid. Request a new code.",
         "Этот запрос кода больше недействителен. Запросите новый код."});
    add({"EMAIL_AUTH_CHALLENGE_EXPIRED"},
        {"This code has expired. Request a new one.", "Срок действия кода истек. Запросите новый."});
    add({"EMAIL_CODE_INVALID"}, {"The code is incorrect.", "Код неверный."});
    add({"EMAIL_CODE_ATTEMPTS_EXCEEDED"},
        {"Too many incorrect attempts. Request a new code.", "Слишком много неверных попыток. Запросите новый код."});
    add({"EMAIL_ACCOUNT_CONFLICT"},
        {"This email is linked to multiple accounts. Contact support.",
         "Этот адрес почты связан с несколькими аккаунтами. Обратитесь в поддержку."});
    add({"ACTIVE_SUBSCRIPTION_EXISTS"},
        {"You already have an active subscription.", "У вас уже есть активная подписка."});
    add({"SUBSCRIPTION_NOT_REACTIVATABLE"},
        {"This subscription can no longer be renewed. The page will refresh.",
         "Эту подписку нельзя возобновить. Страница будет обновлена."});
    add({"NO_ACTIVE_SUBSCRIPTION"},
        {"No active subscription found. The page will refresh.",
         "Активная подписка не найдена. Страница будет обновлена."});
    add({"PLAN_NOT_PAID", "PLAN_NOT_PURCHASABLE", "PLAN_PRICE_NOT_SET", "CHECKOUT_NOT_FOUND"},
        {"Failed to complete the subscription checkout.", "Не удалось завершить оформление подписки."});
    add({"CHECKOUT_EXPIRED"},
        {"The checkout session expired. Open the plan again.", "Сессия оплаты истекла. Откройте тариф заново."});
    add({"REFERRAL_NOT_FOUND"}, {"Referral code not found.", "Реферальный код не найден."});
    add({"REFERRAL_OWN_CODE"},
        {"You cannot use your own referral code.", "Нельзя использовать собственный реферальный код."});
    add({"REFERRAL_ALREADY_USED"}, {"You have already used a referral code.", "Вы уже использовали реферальный код."});
    add({"REFERRAL_LIMIT_REACHED"},
        {"This referral code has reached its usage limit.", "Этот реферальный код достиг лимита использований."});
    return t;
  }();
  return table;
}

constexpr Texts kTimeout{"Request timed out. Please try again.", "Сервер не ответил вовремя. Попробуйте снова."};
constexpr Texts kNetwork{"Network error. Check your connection and try again.",
                         "Проблема с сетью. Проверьте подключение и попробуйте снова."};
constexpr Texts kRateLimit{"Too many attempts. Wait a little and try again.",
                           "Слишком много попыток. Подождите немного и попробуйте снова."};
constexpr Texts kUnavailable{"Service is temporarily unavailable. Please try again later.",
                             "Сервис временно недоступен. Попробуйте позже."};
// Last resort, for when no rule matches and the caller gave no fallback.
constexpr Texts kGeneric{"Could not complete the request. Please try again later.", "Не получилось, попробуйте позже"};
// %1: the file the disk refused.
constexpr Texts kStorage{
    "Could not save or read the app's data: this computer's disk is full, read-only or failing (%1). Free up "
    "space or check the folder's permissions, then try again.",
    "Не удалось сохранить или прочитать данные приложения: диск компьютера заполнен, защищён от записи или "
    "неисправен (%1). Освободите место или проверьте права доступа к папке, затем попробуйте снова."};
// Same message as kStorage without the "(%1)" part, for failures that name no file.
constexpr Texts kStorageNowhere{
    "Could not save or read the app's data: this computer's disk is full, read-only or failing. Free up space or "
    "check the folder's permissions, then try again.",
    "Не удалось сохранить или прочитать данные приложения: диск компьютера заполнен, защищён от записи или "
    "неисправен. Освободите место или проверьте права доступа к папке, затем попробуйте снова."};

// Expects an upper-cased code, as the prefix test is case-sensitive. "HTTP_503" gives 503;
// "HTTP_5XX" and a bare "HTTP_" fail the number conversion and give no status.
std::optional<int> statusFromCode(const QString& code) {
  if (!code.startsWith(QLatin1String("HTTP_"))) return std::nullopt;
  bool ok = false;
  const int status = code.mid(5).toInt(&ok);
  if (!ok) return std::nullopt;
  return status;
}

// An empty status compares unequal to any number, so it needs no separate check. The code is
// tested as well because an exception's own status takes precedence and may differ from the number
// in its code.
bool isTimeoutCode(const QString& code, std::optional<int> status) {
  if (status == 408 || status == 504) return true;
  return code == u"HTTP_408" || code == u"HTTP_504" || code.contains(QLatin1String("TIMEOUT"));
}

bool isNetworkCode(const QString& code, std::optional<int> status) {
  if (status == 0) return true;
  static const QStringList kCodes{"HTTP_0", "NETWORK_ERROR", "CONNECTION_ERROR", "NO_INTERNET", "SOCKET_EXCEPTION"};
  if (kCodes.contains(code)) return true;
  const QString library = QString::fromLatin1(kTransportLibraryName);
  if (code == library + QStringLiteral("_CONNECTION_ERROR")) return true;
  // Other connection codes of the library count only when no status is known.
  // "QTNETWORK_CONNECTION_REFUSED" without a status is a network error, but with status 503 it
  // falls through to the unavailable text.
  return !status && code.startsWith(library + QStringLiteral("_CONNECTION"));
}

bool isRateLimitCode(const QString& code, std::optional<int> status) {
  return status == 429 || code == u"HTTP_429" || code == u"RATE_LIMITED" || code == u"TOO_MANY_ATTEMPTS";
}

// The prefix test catches codes with no readable number, such as "HTTP_5XX". A 504 also satisfies
// this test, so isTimeoutCode has to run earlier to give it the timeout text.
bool isServerUnavailableCode(const QString& code, std::optional<int> status) {
  return (status && *status >= 500) || code.startsWith(QLatin1String("HTTP_5"));
}

}  // namespace

QString localizeMobileApiError(bool russian, const MobileApiException& exception,
                               const std::optional<QString>& fallbackMessage) {
  // Normalizing lets " promo_expired " match the table key "PROMO_EXPIRED".
  const QString code = text::trim(exception.code()).toUpper();
  // The exception's own status wins; the code is parsed for one only when the exception has none.
  const std::optional<int> status = exception.statusCode() ? exception.statusCode() : statusFromCode(code);

  // Exact codes come before the status tests, so "ACCOUNT_BLOCKED" sent with status 503 still
  // yields the blocked-account text.
  if (auto it = knownCodes().find(code); it != knownCodes().end()) return pick(russian, *it);
  if (isTimeoutCode(code, status)) return pick(russian, kTimeout);
  if (isNetworkCode(code, status)) return pick(russian, kNetwork);
  if (isRateLimitCode(code, status)) return pick(russian, kRateLimit);
  if (isServerUnavailableCode(code, status)) return pick(russian, kUnavailable);
  // Tests presence, not content: an empty fallback string is returned as it is. localizeFailure
  // always passes one, so kGeneric is not reached through it.
  if (fallbackMessage) return *fallbackMessage;
  return pick(russian, kGeneric);
}

// Rethrowing is how the type held by an exception_ptr is found, and the null check must come first
// because rethrowing a null pointer is undefined. A storage or SQL exception that is not a disk
// failure leaves its handler and ends at the final nullopt.
std::optional<QString> storageFailureLocation(std::exception_ptr failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const StorageException& e) {
    if (e.isDiskFailure()) return e.location();
  } catch (const db::SqlException& e) {
    if (e.isDiskFailure()) return e.location();
  } catch (...) {
  }
  return std::nullopt;
}

QString storageFailureText(bool russian, const QString& location) {
  if (location.isEmpty()) return pick(russian, kStorageNowhere);
  // Both languages carry a single %1, and arg runs once, so a percent sign inside the path is not
  // treated as another marker.
  return pick(russian, kStorage).arg(location);
}

std::optional<QString> localizeStorageFailure(bool russian, std::exception_ptr failure) {
  const std::optional<QString> location = storageFailureLocation(failure);
  // Only a missing location means "not a disk failure". An empty one still produces a message, the
  // version without a file name.
  if (!location) return std::nullopt;
  return storageFailureText(russian, *location);
}

QString localizeFailure(bool russian, std::exception_ptr failure, const QString& fallback) {
  if (!failure) return fallback;
  // Comes before the backend handling so that a full or read-only disk is reported as such, not
  // hidden behind the caller's fallback.
  if (std::optional<QString> disk = localizeStorageFailure(russian, failure)) return *disk;
  try {
    std::rethrow_exception(failure);
  } catch (const MobileApiException& e) {
    return localizeMobileApiError(russian, e, fallback);
  } catch (...) {
    // Exceptions of any other type end here, so their own message does not reach the user.
    return fallback;
  }
}

}  // namespace tovrin
