#pragma once

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

#include "common/async/broadcast.h"
#include "common/time/instant.h"

namespace tovrin {

namespace kelvo {
struct TelegramAuthSessionData;
}

enum class TelegramAuthIntent { signIn };

// "signin"
QString telegramAuthIntentWire(TelegramAuthIntent intent);

// The backend's view of one Telegram sign-in session.
struct TelegramAuthSessionSnapshot {
  QString sessionId;
  QString status;
  std::optional<QUrl> authUrl;
  std::optional<QString> clientToken;
  std::optional<Instant> expiresAt;
  // The service's clock when it sent this snapshot, when its answer said.
  std::optional<Instant> answeredAt;
  std::optional<QString> errorCode;
  std::optional<QString> errorMessage;
  std::optional<QString> telegramName;
  std::optional<QString> telegramUsername;
  std::optional<QString> telegramPhotoUrl;

  static TelegramAuthSessionSnapshot fromData(const kelvo::TelegramAuthSessionData& data);
  // "completed", "failed", "expired" or "consumed".
  bool isTerminal() const;
};

struct TelegramAuthCompleteResult {};

// What a poll delivers: each snapshot, then either the end or an error.
struct TelegramAuthPollListener {
  std::function<void(const TelegramAuthSessionSnapshot&)> onSnapshot;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;
};

// The Telegram sign-in sessions opened by this client and the backend calls on them.
class TelegramAuthRepository {
 public:
  virtual ~TelegramAuthRepository() = default;
  // Opens a guest session and remembers how to prove it.
  virtual QCoro::Task<TelegramAuthSessionSnapshot> start(TelegramAuthIntent intent) = 0;
  // Polls the session at once and then every second until a terminal snapshot, the session's
  // expiry, a non-transient failure or too many transient ones. Cancelling the subscription
  // stops it: no callback runs after that.
  virtual Subscription poll(const QString& sessionId, TelegramAuthPollListener listener) = 0;
  virtual QCoro::Task<TelegramAuthSessionSnapshot> resolveWidgetResult(QString sessionId, QString result) = 0;
  // When it returns, the new session is current and the profile is synced.
  virtual QCoro::Task<TelegramAuthCompleteResult> complete(QString sessionId) = 0;
};

}  // namespace tovrin
