#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace tovrin {

// What one incoming link asks for; decided from the link alone.
struct AppLinkRoute {
  enum class Kind {
    ignored,       // not ours, malformed or matching no route
    telegramAuth,  // the sign-in return of the Telegram flow
    profile,
    checkout,      // a payment return with its token
    devicePair,    // sign this device into the account that issued the token
    approvePairing,
    referral,
  };
  Kind kind = Kind::ignored;
  QString token;  // checkout or pairing token, or the referral code
  bool operator==(const AppLinkRoute&) const = default;
};

// Links longer than this are refused unread.
inline constexpr qsizetype kMaxAppLinkLength = 2048;

// A link text from outside (the runner): strictly parsed; none when it is empty, too long, not a
// valid absolute URL.
std::optional<QUrl> parseIncomingLink(const QString& text);

// Own schemes always, http(s) only on the service's site hosts; everything else is ignored.
AppLinkRoute resolveAppLink(const QUrl& uri);

// Only the scheme and host of a link, for logs: tokens travel in the path, the query and the fragment.
QString linkForLog(const QUrl& uri);

}  // namespace tovrin
