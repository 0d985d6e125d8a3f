/*
 * Runs a Google sign-in through a browser window and turns the tokens it brings back into a result
 * for the caller. runSignIn makes a nonce, opens the window on the authorization address and hands
 * the pending redirect to runFlow under one time limit. runFlow checks the nonce, posts the tokens
 * through exchange and builds the result, falling back to the bare Google id token when the
 * exchange is out of reach. Errors travel as exceptions: exchange throws ExchangeUnavailable where
 * a fallback makes sense, and runSignIn turns what is left, apart from cancellation, into
 * SocialSignInFailure.
 */
#include "data/services/google_sign_in_service_impl.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include "common/async/errors.h"
#include "common/async/task.h"
#include "common/crypto/random.h"
#include "common/json/json.h"
#include "common/logging/app_logger.h"
#include "data/services/google_sign_in_config.h"
#include "data/services/oauth_redirect.h"

namespace tovrin {
namespace {

constexpr char kProvider[] = "google";
constexpr char kNonceAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The exchange could not be reached or answered something that is not its JSON.
class ExchangeUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

SocialSignInFailure failure(std::optional<QString> code, QString message) {
  return SocialSignInFailure(QString::fromLatin1(kProvider), std::move(code), std::move(message));
}

// The "nonce" claim of an id token (the middle, base64url part); none when unreadable.
std::optional<QString> nonceClaim(const QString& idToken) {
  const QStringList parts = idToken.split(u'.');
  // The claims sit in the second of the dot-separated parts, so "a.b" is enough here and "a" is
  // not.
  if (parts.size() < 2) return std::nullopt;
  const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
  // as none on the next line.
  const auto json = nlohmann::ordered_json::parse(payload.toStdString(), nullptr, false);
  if (!json.is_object() || !json.contains("nonce") || !json["nonce"].is_string()) return std::nullopt;
  return QString::fromStdString(json["nonce"].get<std::string>());
}

// Decides whether runFlow may fall back to the Google id token. A timeout and ExchangeUnavailable
// count at once; a SocialSignInFailure is judged by its code and message; anything else,
// cancellation included, is a real failure.
bool isUnavailable(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExchangeUnavailable&) {
    return true;
  } catch (const TimeoutException&) {
    return true;
  } catch (const SocialSignInFailure& f) {
    return GoogleSignInServiceImpl::isFirebaseExchangeUnavailable(f.code(), f.message());
  } catch (...) {
    return false;
  }
}

}  // namespace

GoogleSignInSettings GoogleSignInSettings::fromBuild() {
  // A string_view need not end in a NUL, so the length is passed along.
  auto text = [](std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); };
  return {text(google_build_config::kOAuthClientId), QUrl(text(google_build_config::kRedirectUrl)),
          text(google_build_config::kWebApiKey), QUrl(text(google_build_config::kAuthorizationEndpoint)),
          QUrl(text(google_build_config::kExchangeEndpoint))};
}

GoogleSignInServiceImpl::GoogleSignInServiceImpl(GoogleSignInSettings settings, OAuthBrowserWindow& window,
                                                 Timers& timers, crypto::RandomSource& random)
    : settings_(std::move(settings)),
      window_(window),
      timers_(timers),
      random_(random),
      network_(std::make_unique<QNetworkAccessManager>()) {
  // A redirect answer is then returned as it is instead of being followed, so the posted tokens
  // are not sent on to another address.
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

GoogleSignInServiceImpl::~GoogleSignInServiceImpl() = default;

ScopedTask<void> GoogleSignInServiceImpl::endProviderSession() {
  // The desktop has no provider session to end.
  co_return;
}

// The code must equal a listed one after trimming and lowercasing, while the message need only
// contain a marker. Failures thrown by exchange carry no code, so for them the message decides:
// "JSON conversion failed: x" gives true, "Firebase Auth exchange failed (400)." gives false.
bool GoogleSignInServiceImpl::isFirebaseExchangeUnavailable(const std::optional<QString>& code,
                                                            const std::optional<QString>& message) {
  static const QStringList kCodes{QStringLiteral("internal-error"), QStringLiteral("network-request-failed"),
                                  QStringLiteral("unknown"), QStringLiteral("web-internal-error")};
  static const QStringList kMarkers{QStringLiteral("<!doctype"), QStringLiteral("<html"),
                                    QStringLiteral("json conversion failed"), QStringLiteral("failed to parse error")};
  if (kCodes.contains(code.value_or(QString()).trimmed().toLower())) return true;
  const QString lower = message.value_or(QString()).toLower();
  for (const auto& marker : kMarkers) {
    if (lower.contains(marker)) return true;
  }
  return false;
}

// The code must stay the same text that socialSignInUnavailable compares with, or callers stop
// recognising this case.
std::exception_ptr UnavailableOAuthBrowserWindow::unavailable() {
  return std::make_exception_ptr(failure(QStringLiteral("google-sign-in-unavailable"),
                                         QStringLiteral("No browser window for Google sign-in in this build.")));
}

Future<std::optional<QUrl>> UnavailableOAuthBrowserWindow::open(const QUrl&, const QUrl&, QSize) {
  Completer<std::optional<QUrl>> done;
  // The error is stored in the future, not thrown from open, so it surfaces where runFlow awaits
  // the redirect.
  done.completeError(unavailable());
  return done.future();
}

ScopedTask<std::optional<SocialSignInResult>> GoogleSignInServiceImpl::runSignIn() {
  QString nonce;
  for (int i = 0; i < kNonceLength; ++i) {
    // sizeof counts the terminating NUL, so one is taken off: the bound is 62, the number of
    // letters and digits.
    nonce += QChar::fromLatin1(kNonceAlphabet[crypto::randomBelow(random_, sizeof(kNonceAlphabet) - 1)]);
  }
  QUrl url = settings_.authorizationEndpoint;
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("client_id"), settings_.clientId);
  query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
  query.addQueryItem(QStringLiteral("immediate"), QStringLiteral("false"));
  query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("token id_token"));
  query.addQueryItem(QStringLiteral("redirect_uri"), settings_.redirectUrl.toString());
  query.addQueryItem(QStringLiteral("nonce"), nonce);
  // Replaces any query the configured endpoint already has.
  url.setQuery(query);
  Future<std::optional<QUrl>> redirect = window_.open(url, settings_.redirectUrl, kWindowSize);

  std::exception_ptr error;
  try {
    // The 25 seconds cover the window and the exchange together. If the user takes 20 of them in
    // the window, the exchange has 5 left, whatever its own limit of 15 says.
    co_return co_await withTimeout(runFlow(redirect, nonce), kSignInTimeout, timers_);
  } catch (...) {
    error = std::current_exception();
  }
  try {
    // SocialSignInFailure is itself a std::exception, so its handler must come before the general
    // one, which would log it again and drop its code.
    std::rethrow_exception(error);
  } catch (const SocialSignInFailure&) {
    throw;
  } catch (const CancelledException&) {
    // Cancellation passes through unchanged and is not logged as a failure.
    throw;
  } catch (const TimeoutException& e) {
    // The window would otherwise stay open over a sign-in nobody waits for.
    window_.close();
    AppLogger::warning("Google sign-in timed out",
                       {{"timeout_ms", std::chrono::milliseconds(kSignInTimeout).count()}, {"error", e.what()}});
    throw failure(QStringLiteral("google-sign-in-timeout"), QStringLiteral("Google sign-in timed out."));
  } catch (const std::exception& e) {
    AppLogger::error("Google sign-in failed", e);
    // Without a code, socialSignInErrorText shows just its fallback; the details stay in the
    // message for logs.
    throw failure(std::nullopt, QString::fromUtf8(e.what()));
  }
}

ScopedTask<std::optional<SocialSignInResult>> GoogleSignInServiceImpl::runFlow(Future<std::optional<QUrl>> redirect,
                                                                               QString nonce) {
  const std::optional<QUrl> landed = co_await redirect;
  // No address means the window was closed. An address with no token in it is treated the same way
  // below, as a sign-in that gave nothing and not as an error.
  if (!landed) co_return std::nullopt;
  const OAuthRedirectTokens tokens = oauthRedirectTokens(*landed);
  if (!tokens.hasAny()) co_return std::nullopt;
  const QString& accessToken = tokens.accessToken;
  const QString& idToken = tokens.idToken;
  // A token minted for another request (a replayed or injected redirect) is refused.
  if (!idToken.isEmpty() && nonceClaim(idToken) != nonce) {
    // An id token whose claim cannot be read lands here too, since none never equals the nonce.
    AppLogger::warning("Google id token nonce mismatch");
    throw failure(QStringLiteral("google-nonce-mismatch"), QStringLiteral("Google id token nonce mismatch."));
  }

  nlohmann::ordered_json answer;
  std::exception_ptr exchangeError;
  try {
    answer = co_await exchange(idToken, accessToken);
  } catch (...) {
    exchangeError = std::current_exception();
  }
  if (exchangeError) {
    // The fallback needs an id token to hand over. With just an access token the exchange error is
    // passed on instead.
    if (!idToken.isEmpty() && isUnavailable(exchangeError)) {
      // The log gets a fixed type name and not the error's message.
      std::string type = "unknown";
      try {
        std::rethrow_exception(exchangeError);
      } catch (const ExchangeUnavailable&) {
        type = "ExchangeUnavailable";
      } catch (const TimeoutException&) {
        type = "TimeoutException";
      } catch (const SocialSignInFailure&) {
        type = "SocialSignInFailure";
      } catch (...) {
      }
      AppLogger::warning("Firebase exchange unavailable on this network, using the server exchange",
                         {{"error_type", type}});
      // The first field, which holds the exchange's token on the normal path, stays empty; the
      // Google id token goes in the second, so the caller can tell the two outcomes apart.
      co_return SocialSignInResult{std::nullopt, idToken, std::nullopt};
    }
    std::rethrow_exception(exchangeError);
  }
  // Checks for the key before reading it, because operator[] on a non-const object would insert a
  // null. A missing or non-string value reads as empty, the same as a blank one.
  auto text = [&answer](const char* key) {
    return answer.contains(key) && answer[key].is_string() ? QString::fromStdString(answer[key].get<std::string>()).trimmed()
                                                           : QString();
  };
  const QString firebaseToken = text("idToken");
  // A successful answer with an empty body arrives as an empty object and is caught here.
  if (firebaseToken.isEmpty()) throw failure(std::nullopt, QStringLiteral("Firebase Auth exchange returned no idToken."));
  QString displayName = text("displayName");
  if (displayName.isEmpty()) displayName = text("fullName");
  SocialSignInResult result{firebaseToken, std::nullopt, std::nullopt};
  if (!displayName.isEmpty()) result.displayName = displayName;
  co_return result;
}

ScopedTask<nlohmann::ordered_json> GoogleSignInServiceImpl::exchange(QString idToken, QString accessToken) {
  QUrlQuery form;
  if (!idToken.isEmpty()) form.addQueryItem(QStringLiteral("id_token"), idToken);
  if (!accessToken.isEmpty()) form.addQueryItem(QStringLiteral("access_token"), accessToken);
  form.addQueryItem(QStringLiteral("providerId"), QStringLiteral("google.com"));
  // This form is a string inside the JSON body, such as
  // "id_token=A&access_token=B&providerId=google.com", so its values are percent-encoded before
  // they are nested.
  const QString postBody = form.toString(QUrl::FullyEncoded);
  // With neither token the provider is the sole item left, so this comparison detects an empty
  // request. It depends on the item added above and must change with it.
  if (postBody == u"providerId=google.com") {
    throw failure(std::nullopt, QStringLiteral("Google desktop auth returned no usable OAuth token."));
  }
  QUrl url = settings_.exchangeEndpoint;
  QUrlQuery key;
  key.addQueryItem(QStringLiteral("key"), settings_.apiKey);
  url.setQuery(key);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Qt aborts the request after 15000 ms without transfer progress. If no status had arrived by
  // then, the check below reports it as unreachable.
  request.setTransferTimeout(int(std::chrono::milliseconds(kExchangeTimeout).count()));
  const nlohmann::ordered_json body{{"postBody", postBody.toStdString()},
                                    {"requestUri", "http://localhost"},
                                    {"returnIdpCredential", true},
                                    {"returnSecureToken", true}};
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
      network_->post(request, QByteArray::fromStdString(body.dump())), [](QNetworkReply* r) {
        // If the coroutine is destroyed while waiting, this stops the request. deleteLater leaves
        // the reply alive until the event loop runs again, as deleting it from within its own
        // signal would be unsafe.
        r->abort();
        r->deleteLater();
      });
  Completer<bool> finished;
  QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [finished]() mutable { finished.complete(true); },
                   Qt::QueuedConnection);
  co_await finished.future();
  // An HTTP status exists once a server has answered, even with an error. Its absence means the
  // request got no HTTP response, as with a failed lookup or a refused connection.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    // Never errorString(): it carries the whole address, key included.
    throw ExchangeUnavailable("Firebase Auth exchange unreachable (" + std::to_string(int(reply->error())) + ")");
  }
  const QByteArray raw = reply->readAll();
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  // An empty body is kept as an empty object, so the status alone decides what happens next.
  if (!raw.trimmed().isEmpty()) {
    json = nlohmann::ordered_json::parse(raw.toStdString(), nullptr, false);
    // Checked before the status, so a 502 with an HTML page counts as unavailable and allows the
    // fallback. Valid JSON of the wrong shape, such as "[]", throws a plain error that does not.
    if (json.is_discarded()) throw ExchangeUnavailable("Firebase Auth exchange answered no JSON");
    if (!json.is_object()) throw std::runtime_error("Firebase Auth exchange answered a non-object");
  }
  const int code = status.toInt();
  if (code >= 200 && code <= 299) co_return json;
  QString message;
  if (json.contains("error") && json["error"].is_object() && json["error"].contains("message") &&
      json["error"]["message"].is_string()) {
    message = QString::fromStdString(json["error"]["message"].get<std::string>()).trimmed();
  }
  if (message.isEmpty()) message = QStringLiteral("Firebase Auth exchange failed (%1).").arg(code);
  // The server's own words are kept because isUnavailable searches them for its markers.
  throw failure(std::nullopt, message);
}

}  // namespace tovrin
