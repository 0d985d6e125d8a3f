#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "data/services/social_sign_in_result.h"

namespace tovrin {

// A social sign-in that did not complete: the provider ("google"), an optional short code
// ("google-sign-in-timeout", ...) and a message for logs that holds no token.
class SocialSignInFailure : public std::runtime_error {
 public:
  SocialSignInFailure(QString provider, std::optional<QString> code, QString message)
      : std::runtime_error(message.toStdString()),
        provider_(std::move(provider)),
        code_(std::move(code)),
        message_(std::move(message)) {}
  const QString& provider() const { return provider_; }
  const std::optional<QString>& code() const { return code_; }
  const QString& message() const { return message_; }

 private:
  QString provider_;
  std::optional<QString> code_;
  QString message_;
};

// Signs a user in with Google.
class GoogleSignInService {
 public:
  virtual ~GoogleSignInService() = default;
  // Never fails.
  virtual QCoro::Task<void> signOut() = 0;
  // None when the user closed the window or the provider gave nothing usable;
  // SocialSignInFailure otherwise.
  virtual QCoro::Task<std::optional<SocialSignInResult>> signInWithGoogle() = 0;
};

// The failure's code when it is a safe short word (letters, digits, ".", "_", "-", at most
// 48), else none; for other errors their type's name under the same rule.
std::optional<QString> socialSignInErrorCode(std::exception_ptr error);
// True when the sign-in window cannot run here at all ("google-sign-in-unavailable").
bool socialSignInUnavailable(std::exception_ptr error);
// The fallback, with what the failure's code means in brackets when it means something a user
// can act on; never the code itself.
QString socialSignInErrorText(const QString& fallback, std::exception_ptr error, bool russian);
// One line without markup, at most 120 characters and an ellipsis; none when empty.
std::optional<QString> sanitizeForAnalytics(const std::optional<QString>& text);

}  // namespace tovrin
