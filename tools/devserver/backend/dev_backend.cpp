/*
 * Plays the service's HTTP API in memory for development: sign-in, devices, sessions, pairing,
 * access, payments, referrals and a few HTML pages. DevBackend::handle holds one lock for the
 * whole request and passes it to State::dispatch, which first lets settle apply what time has
 * brought about, then finds the route, authorizes the caller if the route asks for it, and calls
 * the handler. Handlers work on the maps in State and on `current` and `language`, which are set
 * per routed request, so none of them may run outside that lock. Records name each other by id
 * string, so an id can outlive the record it names and has to be looked up again where that may
 * happen. Nothing is written to disk; a new State starts empty and with new keys.
 */
#include "dev_backend.h"

#include "dev_catalog.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tovrin::devbackend {

namespace {

using namespace std::chrono_literals;

// The sign-in sheet takes four digits; the add-device screen six.
constexpr int kEmailCodeDigits = 4;
constexpr int kPairingCodeDigits = 6;
constexpr auto kEmailCodeLifetime = 10min;
// Counted per lower-cased address, not per challenge; emailCode also reports it to the client in
// seconds.
constexpr auto kEmailResendAfter = 30s;
// Wrong codes one challenge takes. The fifth wrong code already answers 429, and from then on the
// right code is refused as well.
constexpr int kEmailCodeAttempts = 5;
constexpr auto kTelegramSessionLifetime = 10min;
constexpr auto kPairingLifetime = 10min;
constexpr auto kCheckoutLifetime = 30min;
// A signed mirror document stays good this long after it was made.
constexpr auto kMirrorLifetime = 24h;
// The Telegram user a confirmation names unless the page was given another.
const char* const kDefaultTelegramUser = "tovrin_dev";
// The limit an account starts with; charge replaces it with that of the plan bought.
constexpr int kFreeDeviceLimit = 5;
// Granted to both sides: the account that uses the code and the account that owns it.
constexpr int kReferralRewardDays = 7;
// Domain of the made-up e-mail addresses that Google test accounts get.
const char* const kHostName = "tovrin-dev.test";

// gmtime_r breaks the time down in UTC, so the literal Z holds whatever zone the machine is in.
// The text has whole seconds, so an expiry shown to the client can differ from the stored one by a
// fraction of a second. With a four-digit year it takes 20 characters of the 32.
std::string isoTime(SystemTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Two characters per byte, high half first: the byte 0x3f becomes "3f", so randomHex(16) is 32
// characters long.
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buffer) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

std::vector<unsigned char> randomBytes(std::size_t count) {
  std::vector<unsigned char> buffer(count);
  RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
  return buffer;
}

// Standard base64 with padding.
std::string base64(const unsigned char* data, std::size_t size) {
  // Four characters for every three bytes begun: 32 bytes give 4 * ((32 + 2) / 3) = 4 * 11 = 44.
  std::string out(4 * ((size + 2) / 3), '\0');
  // EVP_EncodeBlock writes a closing NUL after the characters it counts; it lands on the string's
  // own terminator, which is NUL already.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

// Base64url without padding, as the mirror envelope and its keys are written.
std::string base64Url(const unsigned char* data, std::size_t size) {
  // A 32-byte key goes from 44 characters with one '=' to 43, and a 64-byte signature from 88 with
  // two to 86.
  std::string out = base64(data, size);
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

// The code is text, not a number, so leading zeros count: "0042" is a valid four-digit code.
std::string randomDigits(int count) {
  std::string out;
  while (static_cast<int>(out.size()) < count) {
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    // Bytes 250 to 255 are thrown away and drawn again. With them, the digits 0 to 5 would come up
    // more often than 6 to 9; the 250 values kept give each digit exactly 25 times. A byte of 247
    // gives '7'.
    if (b < 250) out += static_cast<char>('0' + b % 10);
  }
  return out;
}

// A ULID: 48 bits of milliseconds, then 80 random bits, in Crockford's base 32. The client takes
// only such report ids as a delivery receipt.
std::string newUlid(SystemTime at) {
  static const char* const alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  auto millis = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
  std::string out(26, '0');
  // Ten characters of five bits each, filled from the last to the first so that the most
  // significant bits lead and ids sort by time. They have room for 50 bits, so 48 bits of time
  // leave the first character between 0 and 7.
  for (int i = 9; i >= 0; --i) {
    out[i] = alphabet[millis & 31];
    millis >>= 5;
  }
  unsigned char random[16];
  RAND_bytes(random, sizeof random);
  // Sixteen bytes give five bits each, 80 in all. The mask adds no bias because 256 is a multiple
  // of 32.
  for (int i = 10; i < 26; ++i) out[i] = alphabet[random[i - 10] & 31];
  return out;
}

std::string trimmed(std::string text) {
  // The parameter is unsigned char because std::isspace is undefined for negative values, which a
  // plain char above 127 may have.
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  // base() of the reverse iterator points just past the last character kept. Text of spaces alone
  // is empty after the first erase, so this one has an empty range.
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

// Promo and referral codes are stored in upper case, so what the client sends goes through here
// before it is compared.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Treats a missing key, a value that is not a string, blank text and a body that is not an object
// alike: none. Handlers can therefore use value_or without checking the body first. The text comes
// back trimmed, so " abc " reads as "abc".
std::optional<std::string> textAt(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string value = trimmed(found->get<std::string>());
  if (value.empty()) return std::nullopt;
  return value;
}

// A missing value becomes a JSON null, so the key is still present in the answer.
Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json envelope(Json data) {
  Json body = Json::object();
  body["data"] = std::move(data);
  return body;
}

// The usual success answer, with the value under "data". diagnosticReport builds the same shape by
// hand because it passes a status of 201.
HttpResponse ok(Json data) { return HttpResponse::json(envelope(std::move(data))); }

// What the account may use and until when, kept apart from Subscription, which records what was
// bought. createAccount sets it active as a trial, settle turns it "expired" at `endsAt`, and
// extendAccess or charge make it active again. `source` is "trial", "promo", "referral" or
// "purchase".
struct Access {
  std::string status = "none";
  std::optional<std::string> source;
  std::optional<SystemTime> startsAt;
  std::optional<SystemTime> endsAt;
  std::optional<std::string> planId;  // its name follows each request's language
  int deviceLimit = kFreeDeviceLimit;
  int durationDays = 0;
};

// The paid period that is running or has run. Amounts are in minor units, so 1999 stands for
// 19.99. Access can outlast it, since a promo extends the access and leaves the subscription as it
// is.
struct Subscription {
  std::string id;
  std::string planId;
  std::string status = "active";
  bool autoRenew = true;
  std::string currency;
  long priceMinor = 0;
  long compareAtPriceMinor = 0;
  SystemTime periodStartsAt;
  SystemTime periodEndsAt;
};

// A copy of the price and period at the moment of the charge, so later changes to the subscription
// leave the history as it was. charge fills it by position, so a change in the order of the fields
// must be made there too.
struct Payment {
  std::string id;
  std::string subscriptionId;
  std::string planId;
  // "initial" for the first payment of a subscription, "renewal" for the later ones.
  std::string billingReason;
  std::string currency;
  long amountMinor = 0;
  long compareAtPriceMinor = 0;
  SystemTime paidAt;
  SystemTime periodStartsAt;
  SystemTime periodEndsAt;
};

struct Account {
  std::string id;
  std::string authProvider;
  std::optional<std::string> displayName;
  std::optional<std::string> email;
  std::optional<std::string> socialUsername;
  bool telegramLinked = false;
  std::optional<std::string> telegramUsername;
  // The first device bound to the account; bindDevice names another once no device has this id.
  // Only a session on this device may delete others.
  std::optional<std::string> primaryDeviceId;
  Access access;
  // settle moves this to `lastSubscription` when its period ends, so a handler that finds it set
  // can take it as running.
  std::optional<Subscription> subscription;
  std::optional<Subscription> lastSubscription;
  std::vector<Payment> payments;
  Json promoRedemptions = Json::array();
  // Upper-case codes this account has redeemed through redeemPromo, referral codes among them.
  std::set<std::string> usedPromos;
  std::string referralCode;
  // Set by rewardReferrer and never cleared: an account uses one referral code, whether it came
  // through redeemPromo or applyReferral.
  bool referralApplied = false;
  int referralRedemptions = 0;
  int referralDaysEarned = 0;
};

// `uid` is the name the client gives its device, `id` the one made here. A device belongs to one
// account at a time; signing in to another account moves it there instead of adding a second
// record.
struct Device {
  std::string id;
  std::string uid;
  std::string platform;
  std::string formFactor;
  std::string model;
  std::string osVersion;
  std::string appVersion;
  std::string accountId;
  SystemTime createdAt;
  SystemTime lastSeenAt;
};

// Sessions are marked revoked and never erased from the map. The token indexes rely on this: a
// session id found in them can be passed to sessions.at without a check.
struct Session {
  std::string id;
  std::string accountId;
  std::string deviceId;
  std::string accessToken;
  SystemTime accessExpiresAt;
  std::string refreshToken;
  SystemTime refreshExpiresAt;
  std::string vpnExtensionToken;
  bool revoked = false;
};

// emailCode fills the first four fields by position, so their order matters.
struct EmailChallenge {
  std::string id;
  std::string email;
  std::string code;
  SystemTime expiresAt;
  int attempts = 0;
  bool used = false;
};

// Goes from pending to confirmed (`telegramUser` set) to consumed. A guest proves that the session
// is its own with `clientToken`; a session opened by a signed-in account is matched by `accountId`
// instead.
struct TelegramSession {
  std::string id;
  std::string clientToken;
  SystemTime createdAt;
  SystemTime expiresAt;
  std::optional<std::string> uid;
  std::optional<std::string> accountId;  // set for a session opened by a signed-in account
  // Set by the confirmation: the Telegram user who confirmed, and the login result the way back to
  // the app carries (the only result the session takes).
  std::optional<std::string> telegramUser;
  std::string widgetResult;
  bool consumed = false;
  bool confirmed() const { return telegramUser.has_value(); }
};

// Pairing runs in two directions. A new device creates one with pairingCreate and polls
// pairingStatus until a signed-in device approves it; or a signed-in device creates one with
// mePairingCreate and the new device redeems its token through pair. `createdBySignedIn` keeps
// each kind to its own routes.
struct Pairing {
  std::string token;
  std::string shortCode;
  SystemTime createdAt;
  SystemTime expiresAt;
  // The new device's description as it sent it, kept until approval, when bindDevice needs it. It
  // stays empty for a pairing made by a signed-in device.
  Json device = Json::object();
  // The account the new device joins: the creator's for a pairing a signed-in device made, the
  // approver's otherwise.
  std::optional<std::string> accountId;
  bool createdBySignedIn = false;
  std::optional<Json> issued;  // the credentials, once handed out
  bool consumed = false;
};

// The client follows a checkout by `token`, while the payment page is addressed by `paymentId`.
// The status leaves "pending" once, for "paid", "canceled" or "failed", and does not change after
// that.
struct Checkout {
  std::string token;
  std::string paymentId;
  std::string accountId;
  std::string planId;
  bool isTest = false;
  SystemTime createdAt;
  std::string status = "pending";
};

// One matched route: the request, the path's parameters and the JSON body (an empty object when
// there is none).
struct Call {
  // A reference to the request dispatch is handling, so a Call must not be kept beyond that
  // request.
  const HttpRequest& request;
  std::vector<std::string> params;
  Json body;
};

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> segments;
  std::string current;
  for (char c : path) {
    if (c == '/') {
      // Empty segments are dropped, so "/me//devices/" splits the same way as "/me/devices". The
      // move leaves `current` in an unspecified state, and the clear() that follows makes it
      // usable again.
      if (!current.empty()) segments.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) segments.push_back(std::move(current));
  return segments;
}

}  // namespace

struct DevBackend::State {
  using Handler = HttpResponse (State::*)(Call&);
  struct Route {
    std::string method;
    // Written to the log in place of the real path, so parameters such as a checkout token do not
    // appear in those lines.
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
    bool authorized = false;
  };

  explicit State(DevBackendOptions o) : options(std::move(o)) {
    // As the service writes it: standard base64 of 32 bytes.
    const auto key = randomBytes(32);
    // Handed to clients by `servers`. It has no part in the signature of the mirror document, for
    // which the Ed25519 key below is made.
    mirrorKey = base64(key.data(), key.size());
    mirrorKeyId = randomHex(4);
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr)) {
      // Either step can fail, and both leave `made` null. The context is freed before the check
      // that throws, so a failure does not leak it.
      if (EVP_PKEY_keygen_init(context) <= 0 || EVP_PKEY_keygen(context, &made) <= 0) made = nullptr;
      EVP_PKEY_CTX_free(context);
    }
    if (made == nullptr) throw std::runtime_error("cannot make the mirror signing key");
    signingKey.reset(made);
    addRoutes();
  }

  DevBackendOptions options;
  // Base of the checkout and Telegram page links. setOrigin replaces it; links already handed out
  // keep the former one.
  std::string origin = "https://127.0.0.1";
  std::string mirrorKey;
  std::string mirrorKeyId;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> signingKey{nullptr, &EVP_PKEY_free};
  // In the order addRoutes adds them, which is the order dispatch searches.
  std::vector<Route> routes;

  // Handlers hold references and pointers to elements of these maps while they add others.
  // std::map keeps them valid until the element itself is erased; a container that moves its
  // elements would break this.
  std::map<std::string, Account> accounts;
  std::map<std::string, Device> devices;
  std::map<std::string, Session> sessions;
  // Access token to session id. rotate erases the entry of the token it replaces, so a session has
  // at most one.
  std::map<std::string, std::string> sessionByAccessToken;
  // Refresh token to session id, for the latest token of a session. An entry outlives revocation.
  std::map<std::string, std::string> sessionByRefreshToken;
  // Refresh tokens already rotated away, for telling a replay from a reuse.
  std::map<std::string, std::string> rotatedRefreshTokens;
  std::map<std::string, std::pair<std::string, Json>> refreshReplies;  // idempotency key → (refresh token, answer)
  std::map<std::string, EmailChallenge> emailChallenges;
  // Lower-cased address to the time its last code was made.
  std::map<std::string, SystemTime> lastEmailCode;
  std::map<std::string, TelegramSession> telegramSessions;
  std::map<std::string, Pairing> pairings;
  std::map<std::string, Checkout> checkouts;
  std::map<std::string, std::string> diagnosticReports;  // idempotency key → report id
  // Codes used up for every account, whereas Account::usedPromos holds for one account.
  std::set<std::string> exhaustedPromos;
  // One counter for all prefixes, so a first sign-in may give acc-1, dev-2 and ses-3. The numbers
  // do not count records of a kind.
  int nextId = 1;
  // Points into `sessions`. It is null in a route that needs no authorization, unless the handler
  // calls authorize itself and is not refused.
  Session* current = nullptr;  // the session of the authorized call being handled
  Language language = Language::english;  // the language of the request being handled

  // Reads the clock at each call, so two calls in one handler can differ slightly unless
  // options.now supplies a fixed time.
  SystemTime now() const { return options.now ? options.now() : std::chrono::system_clock::now(); }
  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }
  std::string newId(const char* prefix) { return std::string(prefix) + "-" + std::to_string(nextId++); }

  // --- routing -------------------------------------------------------------------------------

  void add(const char* method, const char* pattern, Handler handler, bool authorized) {
    // The pattern is split by the same function as a request's path, so both follow the same rule
    // for slashes.
    routes.push_back({method, pattern, splitPath(pattern), handler, authorized});
  }

  // dispatch takes the first row whose path and method both fit, so a literal path would have to
  // stand before a `:name` row of the same method that also matches it. The last argument says
  // whether authorize runs first; a handler added with false must not use `current` unless it
  // calls authorize itself.
  void addRoutes() {
    add("GET", "/bootstrap", &State::bootstrap, false);
    add("GET", "/config", &State::config, false);
    add("GET", "/mobile/banners", &State::publicBanners, false);
    add("POST", "/auth/device/login", &State::deviceLogin, false);
    add("POST", "/auth/session/refresh", &State::refresh, false);
    add("POST", "/auth/session/logout", &State::sessionLogout, false);
    add("POST", "/auth/logout", &State::logout, true);
    add("POST", "/auth/email/code", &State::emailCode, false);
    add("POST", "/auth/email/verify", &State::emailVerify, false);
    add("POST", "/auth/social", &State::social, false);
    add("POST", "/auth/social/google", &State::social, false);
    add("POST", "/auth/telegram/guest-sessions", &State::telegramCreate, false);
    add("GET", "/auth/telegram/guest-sessions/:id", &State::telegramGuestStatus, false);
    add("POST", "/auth/telegram/guest-sessions/:id/resolve-widget", &State::telegramGuestResolve, false);
    add("POST", "/auth/telegram/guest-sessions/:id/complete", &State::telegramGuestComplete, false);
    add("GET", "/auth/telegram/sessions/:id", &State::telegramAccountStatus, true);
    add("POST", "/auth/telegram/sessions/:id/resolve-widget", &State::telegramAccountResolve, true);
    add("POST", "/auth/telegram/sessions/:id/complete", &State::telegramAccountComplete, true);
    add("POST", "/auth/device/pairings", &State::pairingCreate, false);
    add("GET", "/auth/device/pairings/status", &State::pairingStatus, false);
    add("POST", "/auth/device/pairings/match", &State::pairingMatch, false);
    add("POST", "/auth/device/pair", &State::pair, false);
    add("POST", "/auth/referral/match", &State::referralMatch, false);
    add("GET", "/me", &State::me, true);
    add("PATCH", "/me", &State::updateMe, true);
    add("DELETE", "/me", &State::deleteMe, true);
    add("GET", "/me/devices", &State::meDevices, true);
    add("DELETE", "/me/devices/:id", &State::deleteDevice, true);
    add("POST", "/me/devices/pairings", &State::mePairingCreate, true);
    add("POST", "/me/devices/pairings/approve", &State::pairingApprove, true);
    add("POST", "/me/devices/pairings/approve-by-code", &State::pairingApproveByCode, true);
    add("GET", "/me/mobile/banners", &State::accountBanners, true);
    add("GET", "/servers", &State::servers, true);
    add("GET", "/servers/optimal", &State::optimalServer, true);
    add("POST", "/me/reachability-probes", &State::reachability, true);
    add("GET", "/me/access", &State::access, true);
    add("POST", "/me/access/redeem-promo", &State::redeemPromo, true);
    add("GET", "/me/access/promo-redemptions", &State::promoRedemptions, true);
    add("GET", "/me/subscriptions/plans", &State::plans, true);
    add("GET", "/me/subscriptions/history", &State::history, true);
    add("POST", "/me/subscriptions/checkout", &State::checkout, true);
    add("GET", "/me/subscriptions/checkout/:token/status", &State::checkoutStatus, true);
    add("POST", "/me/subscriptions/:id/reactivate", &State::reactivate, true);
    add("POST", "/me/subscriptions/:id/cancel-auto-renew", &State::cancelAutoRenew, true);
    add("POST", "/me/subscriptions/:id/enable-auto-renew", &State::enableAutoRenew, true);
    add("GET", "/me/referral", &State::referral, true);
    add("POST", "/me/referral/apply", &State::applyReferral, true);
    add("POST", "/me/diagnostic-reports", &State::diagnosticReport, true);
  }

  // Parameters are collected in the order of the `:` segments, so params[0] belongs to the first
  // one, and are taken as they stand in the path. A failed match may leave some behind; the next
  // call clears them.
  static bool matches(const Route& route, const std::vector<std::string>& segments, std::vector<std::string>& params) {
    if (route.segments.size() != segments.size()) return false;
    params.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (!route.segments[i].empty() && route.segments[i][0] == ':') {
        params.push_back(segments[i]);
      } else if (route.segments[i] != segments[i]) {
        return false;
      }
    }
    return true;
  }

  HttpResponse dispatch(const HttpRequest& request) {
    // Runs before the request is looked at, so handlers see expired access, lapsed checkouts and
    // automatic approvals already applied.
    settle();
    const std::string& path = request.path;
    const std::string prefix = kApiPrefix;
    // rfind with position 0 tests only the start of the path. Pages do not pass through the route
    // table, so neither authorization nor JSON parsing applies to them.
    if (path.rfind("/dev/", 0) == 0) return page(request);
    // The prefix has to end where a segment ends: a prefix "/x" accepts "/x" and "/x/me" but not
    // "/xy/me".
    if (path.compare(0, prefix.size(), prefix) != 0 || (path.size() > prefix.size() && path[prefix.size()] != '/')) {
      return HttpResponse::error(404, "NOT_FOUND", "No such route");
    }
    const auto segments = splitPath(path.substr(prefix.size()));
    std::vector<std::string> params;
    bool pathKnown = false;
    for (const auto& route : routes) {
      if (!matches(route, segments, params)) continue;
      pathKnown = true;
      // The search goes on, because the same path may stand on another row with another method, as
      // /me does for GET, PATCH and DELETE.
      if (route.method != request.method) continue;
      Call call{request, params, Json::object()};
      if (!request.body.empty()) {
        // The false turns parse errors into a discarded value instead of an exception, so a
        // malformed body answers 400 and not 500. This happens before authorization, so such a
        // body gets 400 even without a token. A body that is valid JSON but not an object passes;
        // textAt finds nothing in it.
        call.body = Json::parse(request.body, nullptr, false);
        if (call.body.is_discarded()) return HttpResponse::error(400, "VALIDATION_ERROR", "The body is not JSON");
      }
      // Without this, a handler of an open route would still see the session of the request before
      // it.
      current = nullptr;
      language = requestLanguage(request.header("Accept-Language"), options.defaultLanguage);
      if (route.authorized) {
        if (auto refused = authorize(request)) {
          log(request.method + " " + route.pattern + " " + std::to_string(refused->status));
          return *refused;
        }
      }
      HttpResponse response = (this->*route.handler)(call);
      log(request.method + " " + route.pattern + " " + std::to_string(response.status));
      return response;
    }
    // The path was found, but on no row with this method.
    if (pathKnown) return HttpResponse::error(405, "METHOD_NOT_ALLOWED", "Method not allowed");
    return HttpResponse::error(404, "NOT_FOUND", "No such route");
  }

  // Work that time completes: checkouts nobody paid in their lifetime, and what an option asks to
  // happen by itself (paid checkouts, confirmed Telegram sessions, approved pairings); ended access.
  void settle() {
    // No timer runs between requests, so whatever fell due takes effect when the next request
    // arrives. One reading of the clock serves the whole pass.
    const SystemTime at = now();
    for (auto& [token, checkout] : checkouts) {
      if (checkout.status != "pending") continue;
      // The lifetime is tested before the automatic payment. With a delay of five seconds and no
      // request for half an hour, the checkout is cancelled, although its payment fell due long
      // before.
      if (at >= checkout.createdAt + kCheckoutLifetime) {
        checkout.status = "canceled";
        log("checkout " + checkout.paymentId + " lapsed unpaid");
      } else if (options.checkoutAutoPayDelay && at >= checkout.createdAt + *options.checkoutAutoPayDelay) {
        completeCheckout(checkout);
      }
    }
    if (options.telegramAutoConfirmDelay) {
      for (auto& [id, session] : telegramSessions) {
        // A session that expired before any request came is left alone: automatic confirmation
        // works only within the lifetime, as on the page.
        if (!session.confirmed() && at < session.expiresAt && at >= session.createdAt + *options.telegramAutoConfirmDelay) {
          confirmTelegram(session, kDefaultTelegramUser);
          log("Telegram session " + id + " confirmed automatically");
        }
      }
    }
    if (options.pairingAutoApproveDelay) {
      for (auto& [token, pairing] : pairings) {
        // Pairings made by a signed-in device have an account from the start, so only those
        // waiting for an approval are taken.
        if (!pairing.accountId && !pairing.consumed && at < pairing.expiresAt &&
            at >= pairing.createdAt + *options.pairingAutoApproveDelay) {
          Account& account = createAccount("anonymous");
          account.displayName = "Paired demo";
          pairing.accountId = account.id;
          log("pairing " + pairing.shortCode + " approved automatically");
        }
      }
    }
    for (auto& [id, account] : accounts) {
      if (account.access.status == "active" && account.access.endsAt && at >= *account.access.endsAt) {
        account.access.status = "expired";
      }
      // The subscription is judged by its own end, apart from the access above, which a promo may
      // have extended further. The end of the period retires it whether or not `autoRenew` is set.
      if (account.subscription && at >= account.subscription->periodEndsAt) {
        account.subscription->status = "expired";
        // The status is set before this copy so that the history shows it as expired. A former
        // `lastSubscription` is overwritten; its payments stay in `payments`.
        account.lastSubscription = account.subscription;
        account.subscription.reset();
      }
    }
  }

  // Returns the refusal, or none when the caller is signed in, so `!authorize(request)` reads as
  // "is signed in". Success also points `current` at the session and marks its device as just
  // seen, which matters to the handlers that call this on their own.
  std::optional<HttpResponse> authorize(const HttpRequest& request) {
    const auto header = request.header("Authorization");
    const std::string bearer = "Bearer ";
    if (!header || header->rfind(bearer, 0) != 0) {
      return HttpResponse::error(401, "UNAUTHORIZED", "Authorization required");
    }
    auto found = sessionByAccessToken.find(header->substr(bearer.size()));
    if (found == sessionByAccessToken.end()) return HttpResponse::error(401, "UNAUTHORIZED", "Unknown access token");
    Session& session = sessions.at(found->second);
    // Reached by sessions that were only flagged, by revokeSessionsOfDevice or by a reused refresh
    // token. After revoke the token is no longer indexed, and the answer is the "Unknown access
    // token" above.
    if (session.revoked) return HttpResponse::error(401, "SESSION_REVOKED", "The session was signed out");
    if (now() >= session.accessExpiresAt) return HttpResponse::error(401, "UNAUTHORIZED", "The access token expired");
    if (!accounts.count(session.accountId)) return HttpResponse::error(401, "ACCOUNT_DELETED", "The account is gone");
    current = &session;
    if (auto device = devices.find(session.deviceId); device != devices.end()) device->second.lastSeenAt = now();
    return std::nullopt;
  }

  // Needs a `current` set by authorize, which has also checked that the account exists. It must
  // not be called once deleteMe has erased the account.
  Account& currentAccount() { return accounts.at(current->accountId); }

  // --- accounts, devices and sessions ----------------------------------------------------------

  Account& createAccount(const std::string& provider) {
    // A new account starts with trial access at once, whatever its provider. Callers fill in the
    // provider's fields through the reference returned, which stays valid as more accounts are
    // added.
    Account account;
    account.id = newId("acc");
    account.authProvider = provider;
    // Eight characters from four random bytes, in upper case because codes are compared after
    // upper().
    account.referralCode = upper(randomHex(4));
    account.access.status = "active";
    account.access.source = "trial";
    account.access.startsAt = now();
    account.access.endsAt = now() + options.trialLength;
    account.access.planId = kTrialPlanId;
    // Whole days only: a trial of 36 hours is reported as 1, while `endsAt` keeps the exact
    // length.
    account.access.durationDays = static_cast<int>(options.trialLength / 24h);
    // A separate copy serves as the map key, so the key does not depend on what the move below
    // leaves in account.id.
    const std::string id = account.id;
    log("account " + id + " created (" + provider + ")");
    return accounts.emplace(id, std::move(account)).first->second;
  }

  // Returns the first match in the order of id strings, or null. An optional field that is empty
  // never equals a plain string, so accounts without an e-mail address or a user name are passed
  // over.
  Account* accountWhere(const std::function<bool(const Account&)>& test) {
    for (auto& [id, account] : accounts) {
      if (test(account)) return &account;
    }
    return nullptr;
  }

  // In the order of id strings, where "dev-10" comes before "dev-9"; this is also the order
  // meDevices lists them in.
  std::vector<Device*> devicesOf(const std::string& accountId) {
    std::vector<Device*> result;
    for (auto& [id, device] : devices) {
      if (device.accountId == accountId) result.push_back(&device);
    }
    return result;
  }

  // At most one device has a given uid, because bindDevice reuses the one it finds here instead of
  // adding another.
  Device* deviceByUid(const std::string& uid) {
    for (auto& [id, device] : devices) {
      if (device.uid == uid) return &device;
    }
    return nullptr;
  }

  // Binds the device described by `block` to `account`, as every sign-in does; none when the
  // account has no room for another device.
  Device* bindDevice(const Json& block, Account& account) {
    const std::string uid = textAt(block, "uid").value_or("");
    Device* device = uid.empty() ? nullptr : deviceByUid(uid);
    // A device already in the account takes no new place. At five of five, one of the five can
    // sign in again, and a sixth is refused.
    const bool joins = !device || device->accountId != account.id;
    // Decided before anything is changed, so a refused device stays in its former account with its
    // sessions intact.
    if (joins && static_cast<int>(devicesOf(account.id).size()) >= account.access.deviceLimit) return nullptr;
    if (!device) {
      Device fresh;
      fresh.id = newId("dev");
      // A caller that names no uid gets a random one and counts as a new device each time.
      fresh.uid = uid.empty() ? randomHex(8) : uid;
      fresh.createdAt = now();
      device = &devices.emplace(fresh.id, fresh).first->second;
    }
    // Moving to another account signs the device out of the old one. This has to come before
    // accountId is overwritten below; a device just created has an empty one and nothing to
    // revoke.
    if (device->accountId != account.id && !device->accountId.empty()) revokeSessionsOfDevice(device->id);
    device->accountId = account.id;
    // The description is replaced as a whole: a field missing from the block falls back to its
    // default and does not keep the earlier value. telegramComplete passes a known device's fields
    // back in for this reason.
    device->platform = textAt(block, "platform").value_or("windows");
    device->formFactor = textAt(block, "form_factor").value_or("desktop");
    device->model = textAt(block, "model").value_or("");
    device->osVersion = textAt(block, "os_version").value_or("");
    device->appVersion = textAt(block, "app_version").value_or("");
    device->lastSeenAt = now();
    // Fills the place for the first device, and again when the primary device has been erased.
    if (!account.primaryDeviceId || !devices.count(*account.primaryDeviceId)) account.primaryDeviceId = device->id;
    return device;
  }

  // Only sets the flag and leaves the tokens indexed, unlike revoke. A later call with such an
  // access token is told that the session was signed out, not that the token is unknown.
  void revokeSessionsOfDevice(const std::string& deviceId) {
    for (auto& [id, session] : sessions) {
      if (session.deviceId == deviceId) session.revoked = true;
    }
  }

  // Adds a session each time and leaves earlier ones of the same device valid; only a change of
  // account ends those.
  Session& issueSession(const Account& account, const Device& device) {
    Session session;
    session.id = newId("ses");
    session.accountId = account.id;
    session.deviceId = device.id;
    // The id must be set by now, since rotate enters the tokens in the indexes under it. With no
    // tokens yet, rotate only issues the first pair.
    rotate(session);
    session.vpnExtensionToken = "vx_" + randomHex(16);
    const std::string id = session.id;
    return sessions.emplace(id, std::move(session)).first->second;
  }

  void rotate(Session& session) {
    if (!session.accessToken.empty()) sessionByAccessToken.erase(session.accessToken);
    // A new session has an empty refresh token, which must not be recorded as one already used.
    // Otherwise the old token moves to rotatedRefreshTokens, where refresh recognizes it if it
    // comes back.
    if (!session.refreshToken.empty()) {
      sessionByRefreshToken.erase(session.refreshToken);
      rotatedRefreshTokens[session.refreshToken] = session.id;
    }
    session.accessToken = "at_" + randomHex(24);
    session.refreshToken = "rt_" + randomHex(24);
    session.accessExpiresAt = now() + options.accessTokenLifetime;
    // Counted anew at each rotation, so a session stays open for as long as the client refreshes
    // within this time.
    session.refreshExpiresAt = now() + options.refreshTokenLifetime;
    sessionByAccessToken[session.accessToken] = session.id;
    sessionByRefreshToken[session.refreshToken] = session.id;
  }

  Json tokens(const Session& session) const {
    Json out = Json::object();
    out["token"] = session.accessToken;
    out["token_type"] = "Bearer";
    out["session_id"] = session.id;
    out["token_expires_at"] = isoTime(session.accessExpiresAt);
    out["refresh_token"] = session.refreshToken;
    out["refresh_token_expires_at"] = isoTime(session.refreshExpiresAt);
    out["vpn_extension_token"] = session.vpnExtensionToken;
    return out;
  }

  Json accountSummary(const Account& account) const {
    return {{"id", account.id},
            {"status", "active"},
            {"display_name", optionalText(account.displayName)},
            {"auth_provider", account.authProvider}};
  }

  Json deviceSummary(const Device& device) const {
    return {{"id", device.id},
            {"uid", device.uid},
            {"platform", device.platform},
            {"form_factor", device.formFactor},
            {"active", true}};
  }

  // The device-login answer every road that issues a session for a device shares.
  Json signedIn(const Account& account, const Device& device) {
    // This opens a session, so it is called once per sign-in and only after bindDevice has
    // accepted the device.
    Json out = tokens(issueSession(account, device));
    out["account"] = accountSummary(account);
    out["device"] = deviceSummary(device);
    return out;
  }

  HttpResponse deviceLimitReached() {
    return HttpResponse::error(403, "DEVICE_LIMIT_REACHED", "The account has no room for another device");
  }

  HttpResponse deviceLogin(Call& call) {
    const auto uid = textAt(call.body, "uid");
    if (!uid) return HttpResponse::error(422, "DEVICE_UID_UNAVAILABLE", "A device uid is required");
    // A missing intent is an empty optional and compares unequal, so it counts as an ordinary
    // login.
    const bool guest = textAt(call.body, "intent") == std::optional<std::string>("guest_signin");
    Device* known = deviceByUid(*uid);
    Account* account = nullptr;
    if (known && accounts.count(known->accountId)) {
      Account& owner = accounts.at(known->accountId);
      // An explicit guest sign-in leaves a social account behind for a fresh guest one.
      if (!guest || owner.authProvider == "anonymous") account = &owner;
    }
    // A device not known here, or an explicit guest sign-in from an account that is not anonymous,
    // gets a new anonymous account with a trial of its own. bindDevice then moves the device there
    // and revokes its old sessions.
    if (!account) account = &createAccount("anonymous");
    Device* device = bindDevice(call.body, *account);
    if (!device) return deviceLimitReached();
    return ok(signedIn(*account, *device));
  }

  HttpResponse refresh(Call& call) {
    const auto token = textAt(call.body, "refresh_token");
    if (!token) return HttpResponse::error(401, "INVALID_REFRESH_TOKEN", "A refresh token is required");
    const auto key = call.request.header("Idempotency-Key");
    if (key && !key->empty()) {
      // A client that lost the answer can repeat the request with the same key and token and gets
      // the same tokens again. This must come before the lookup, since by then the token is
      // rotated and would count as reused. The same key with another token is handled as a new
      // request.
      auto replay = refreshReplies.find(*key);
      if (replay != refreshReplies.end() && replay->second.first == *token) return ok(replay->second.second);
    }
    auto found = sessionByRefreshToken.find(*token);
    if (found == sessionByRefreshToken.end()) {
      // A rotated token that returns without a matching replay may mean that two holders share it,
      // so the whole session ends. Its newest tokens stop working too, and the device has to sign
      // in again.
      if (auto rotated = rotatedRefreshTokens.find(*token); rotated != rotatedRefreshTokens.end()) {
        sessions.at(rotated->second).revoked = true;
        log("a rotated refresh token came back: session " + rotated->second + " revoked");
        return HttpResponse::error(401, "REFRESH_TOKEN_REUSED", "The refresh token was already used");
      }
      return HttpResponse::error(401, "INVALID_REFRESH_TOKEN", "Unknown refresh token");
    }
    Session& session = sessions.at(found->second);
    if (session.revoked) return HttpResponse::error(401, "REFRESH_SESSION_REVOKED", "The session was signed out");
    if (now() >= session.refreshExpiresAt) {
      return HttpResponse::error(401, "REFRESH_TOKEN_EXPIRED", "The refresh token expired");
    }
    // rotate erases the index entry `found` points to, so `found` must not be used after this;
    // `session` stays valid.
    rotate(session);
    Json answer = tokens(session);
    // Kept with the old token, which a repeated request will carry.
    if (key && !key->empty()) refreshReplies[*key] = {*token, answer};
    return ok(answer);
  }

  // The refresh token stays known, so that a refresh with it reads as the revoked session it is.
  void revoke(Session& session) {
    session.revoked = true;
    sessionByAccessToken.erase(session.accessToken);
  }

  HttpResponse sessionLogout(Call& call) {
    // Needs no access token, so a client whose access token has expired can still sign out. An
    // unknown or missing refresh token gets the same answer, which makes a repeated call harmless.
    if (const auto token = textAt(call.body, "refresh_token")) {
      if (auto found = sessionByRefreshToken.find(*token); found != sessionByRefreshToken.end()) {
        revoke(sessions.at(found->second));
      }
    }
    return ok({{"logged_out", true}});
  }

  HttpResponse logout(Call&) {
    revoke(*current);
    return ok({{"logged_out", true}});
  }

  // Takes the token's expiry from `current`, so it works only within an authorized call.
  Json profile(const Account& account) {
    return {{"id", account.id},
            {"status", "active"},
            {"token_expires_at", isoTime(current->accessExpiresAt)},
            {"display_name", optionalText(account.displayName)},
            {"auth_provider", account.authProvider},
            {"social_username", optionalText(account.socialUsername)},
            {"telegram_linked", account.telegramLinked},
            {"telegram_username", optionalText(account.telegramUsername)},
            {"telegram_photo_url", nullptr},
            {"device_count", devicesOf(account.id).size()},
            {"device_limit", account.access.deviceLimit},
            {"name", optionalText(account.displayName)}};
  }

  HttpResponse me(Call&) { return ok(profile(currentAccount())); }

  HttpResponse updateMe(Call& call) {
    Account& account = currentAccount();
    // The presence of the key decides. Without it the name stays; with null or blank text it is
    // cleared, because textAt gives none.
    if (call.body.contains("display_name")) account.displayName = textAt(call.body, "display_name");
    return ok(profile(account));
  }

  HttpResponse deleteMe(Call&) {
    // Pairings and checkouts that name the account are left in place; pairingStatus, pair and
    // completeCheckout each check that it still exists. Sessions stay too, revoked, so their ids
    // still resolve.
    const std::string id = current->accountId;
    for (auto& [sessionId, session] : sessions) {
      if (session.accountId == id) revoke(session);
    }
    for (auto it = devices.begin(); it != devices.end();) {
      // erase returns the next element; advancing the erased iterator instead would be undefined.
      it = it->second.accountId == id ? devices.erase(it) : std::next(it);
    }
    accounts.erase(id);
    log("account " + id + " deleted");
    return ok({{"deleted", true}});
  }

  HttpResponse meDevices(Call&) {
    Account& account = currentAccount();
    // `can_delete` below follows the rules deleteDevice enforces: the caller is on the primary
    // device and the target is not the caller's own.
    const bool fromPrimary = account.primaryDeviceId == current->deviceId;
    Json items = Json::array();
    for (const Device* device : devicesOf(account.id)) {
      const bool isCurrent = device->id == current->deviceId;
      items.push_back({{"id", device->id},
                       {"uid", device->uid},
                       {"platform", device->platform},
                       {"form_factor", device->formFactor},
                       {"model", device->model},
                       {"marketing_brand", nullptr},
                       {"marketing_model", nullptr},
                       {"marketing_name", nullptr},
                       {"device_kind", "desktop"},
                       {"os_version", device->osVersion},
                       {"app_version", device->appVersion},
                       {"last_seen_at", isoTime(device->lastSeenAt)},
                       {"created_at", isoTime(device->createdAt)},
                       {"is_current", isCurrent},
                       {"is_primary", account.primaryDeviceId == device->id},
                       {"can_delete", fromPrimary && !isCurrent}});
    }
    return ok({{"items", items}});
  }

  HttpResponse deleteDevice(Call& call) {
    Account& account = currentAccount();
    auto found = devices.find(call.params[0]);
    // Another account's device is answered like one that does not exist.
    if (found == devices.end() || found->second.accountId != account.id) {
      return HttpResponse::error(404, "DEVICE_NOT_FOUND", "No such device");
    }
    if (found->first == current->deviceId) {
      return HttpResponse::error(409, "CURRENT_DEVICE_DELETE_FORBIDDEN", "The current device cannot be deleted");
    }
    if (account.primaryDeviceId != current->deviceId) {
      return HttpResponse::error(403, "PRIMARY_DEVICE_REQUIRED", "Only the primary device manages devices");
    }
    // Before the erase, because the loop reads the device's id through `found`.
    for (auto& [id, session] : sessions) {
      if (session.deviceId == found->first) revoke(session);
    }
    devices.erase(found);
    return ok({{"deleted", true}});
  }

  // --- sign-in roads -----------------------------------------------------------------------------

  HttpResponse emailCode(Call& call) {
    const auto email = textAt(call.body, "email");
    if (!email || email->find('@') == std::string::npos || email->size() > 254) {
      return HttpResponse::error(422, "VALIDATION_ERROR", "A valid e-mail address is required");
    }
    // Lower-cased so that "User@Host" and "user@host" share one resend limit and one account.
    std::string address = *email;
    std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) { return std::tolower(c); });
    // The wait ends exactly 30 seconds after the last code; a refused request does not extend it.
    if (auto last = lastEmailCode.find(address); last != lastEmailCode.end() && now() < last->second + kEmailResendAfter) {
      return HttpResponse::error(429, "RATE_LIMITED", "Wait before asking for another code");
    }
    // Each request makes a challenge of its own, so a code is accepted only with the challenge id
    // it was made for.
    EmailChallenge challenge{newId("chl"), address, randomDigits(kEmailCodeDigits), now() + kEmailCodeLifetime};
    lastEmailCode[address] = now();
    // No mail is sent from here: the log and the emailCodeSent callback are how the code gets out.
    log("e-mail code for " + address + ": " + challenge.code);
    if (options.emailCodeSent) options.emailCodeSent(address, challenge.code);
    Json data = {{"challenge_id", challenge.id},
                 {"expires_at", isoTime(challenge.expiresAt)},
                 {"resend_after_seconds", std::chrono::seconds(kEmailResendAfter).count()}};
    // The answer is built before this line because the move may leave the challenge without its
    // texts.
    emailChallenges.emplace(challenge.id, std::move(challenge));
    return ok(data);
  }

  HttpResponse emailVerify(Call& call) {
    auto found = emailChallenges.find(textAt(call.body, "challenge_id").value_or(""));
    if (found == emailChallenges.end() || found->second.used) {
      return HttpResponse::error(400, "EMAIL_AUTH_CHALLENGE_INVALID", "Unknown code request");
    }
    EmailChallenge& challenge = found->second;
    if (now() >= challenge.expiresAt) return HttpResponse::error(400, "EMAIL_AUTH_CHALLENGE_EXPIRED", "Code expired");
    // Tested before the code is compared, so a right code no longer helps once the attempts are
    // spent.
    if (challenge.attempts >= kEmailCodeAttempts) {
      return HttpResponse::error(429, "EMAIL_CODE_ATTEMPTS_EXCEEDED", "Too many wrong codes");
    }
    if (textAt(call.body, "code").value_or("") != challenge.code) {
      ++challenge.attempts;
      if (challenge.attempts >= kEmailCodeAttempts) {
        return HttpResponse::error(429, "EMAIL_CODE_ATTEMPTS_EXCEEDED", "Too many wrong codes");
      }
      return HttpResponse::error(400, "EMAIL_CODE_INVALID", "Wrong code");
    }
    // The address was lower-cased when the challenge was made, and accounts created here store it
    // in that form.
    Account* account = accountWhere([&](const Account& a) { return a.email == challenge.email; });
    if (!account) {
      account = &createAccount("email");
      account->email = challenge.email;
      // The account's user name at its sign-in provider: for an e-mail account, the address.
      account->socialUsername = challenge.email;
    }
    Device* device = bindDevice(call.body, *account);
    if (!device) return deviceLimitReached();
    // Set only after the device has found room. A refusal for the device limit leaves the code
    // usable for another try within its lifetime.
    challenge.used = true;
    Json out = signedIn(*account, *device);
    // A new e-mail account has no display name, so its first sign-in says true here, and so do
    // later ones until a name is set.
    out["account"]["display_name_prompt_required"] = !account->displayName.has_value();
    return ok(out);
  }

  // Only the known test tokens sign in, one account each; an empty or unknown token is refused,
  // as the service refuses a token Google did not issue.
  HttpResponse social(Call& call) {
    const std::string token =
        textAt(call.body, "google_id_token").value_or(textAt(call.body, "firebase_id_token").value_or(""));
    const auto& known = DevBackend::knownGoogleTokens();
    if (std::find(known.begin(), known.end(), token) == known.end()) {
      log("Google sign-in refused: " + std::string(token.empty() ? "no token" : "unknown token"));
      return HttpResponse::error(401, "INVALID_ID_TOKEN", "The Google id token was not accepted");
    }
    // The test token itself serves as the user name, so the same token leads back to the same
    // account.
    const std::string username = token;
    Account* account = accountWhere([&](const Account& a) { return a.socialUsername == username; });
    if (!account) {
      account = &createAccount("google");
      account->socialUsername = username;
      account->displayName = textAt(call.body, "display_name").value_or("Google tester");
      account->email = username + "@" + kHostName;
    }
    Device* device = bindDevice(call.body, *account);
    if (!device) return deviceLimitReached();
    return ok(signedIn(*account, *device));
  }

  Json telegramSnapshot(const TelegramSession& session) {
    std::string status = "pending";
    // A consumed session is also confirmed, so it is tested first. Confirmation outranks expiry: a
    // session confirmed within its ten minutes still reads "completed" afterwards, and
    // telegramComplete still accepts it.
    if (session.consumed) {
      status = "consumed";
    } else if (session.confirmed()) {
      status = "completed";
    } else if (now() >= session.expiresAt) {
      status = "expired";
    }
    Json out = {{"id", session.id},
                {"status", status},
                {"auth_url", telegramPageUrl(session)},
                {"client_token", session.clientToken},
                {"expires_at", isoTime(session.expiresAt)},
                {"error", nullptr},
                {"telegram", nullptr}};
    if (session.confirmed()) {
      out["telegram"] = {{"name", "Telegram tester"}, {"username", *session.telegramUser}, {"photo_url", nullptr}};
    }
    return out;
  }

  std::string telegramPageUrl(const TelegramSession& session) const { return origin + "/dev/telegram/" + session.id; }

  // What the user's confirmation in Telegram does: the session is completed for `user`.
  void confirmTelegram(TelegramSession& session, const std::string& user) {
    session.telegramUser = user;
    // A new value each time, so a second confirmation would invalidate the link already shown.
    // Callers therefore confirm only sessions that are not confirmed yet.
    session.widgetResult = "dev-" + randomHex(16);
  }

  TelegramSession* telegramSession(const std::string& id) {
    auto found = telegramSessions.find(id);
    return found == telegramSessions.end() ? nullptr : &found->second;
  }

  // Also the answer for a wrong client token and for a session of another account, so both look
  // like a session that does not exist.
  HttpResponse telegramNotFound() {
    return HttpResponse::error(404, "TELEGRAM_AUTH_SESSION_NOT_FOUND", "No such Telegram session");
  }

  HttpResponse telegramCreate(Call& call) {
    TelegramSession session;
    session.id = newId("tg");
    session.clientToken = "tct_" + randomHex(16);
    session.createdAt = now();
    session.expiresAt = now() + kTelegramSessionLifetime;
    // Remembered because completion carries no description of the device; telegramComplete binds
    // the device with this uid.
    session.uid = textAt(call.body, "uid");
    // A signed-in caller links Telegram to its account instead of signing in.
    if (call.request.header("Authorization") && !authorize(call.request)) session.accountId = current->accountId;
    // The snapshot is taken while the session still has its texts; the next line moves it away.
    Json data = telegramSnapshot(session);
    telegramSessions.emplace(session.id, std::move(session));
    return ok(data);
  }

  HttpResponse telegramGuestStatus(Call& call) {
    TelegramSession* session = telegramSession(call.params[0]);
    // A missing header is an empty optional and never equals the token.
    if (!session || call.request.header("X-Telegram-Client-Token") != session->clientToken) return telegramNotFound();
    return ok(telegramSnapshot(*session));
  }

  // The login result the way back to the app carried: only the one the confirmation issued is
  // Telegram's, as the service takes only a result Telegram signed.
  HttpResponse telegramResolve(TelegramSession* session, Call& call) {
    // This only checks the result and reports the session; telegramComplete is what signs in or
    // links.
    if (!session) return telegramNotFound();
    const auto result = textAt(call.body, "tg_auth_result");
    if (!result) return HttpResponse::error(422, "VALIDATION_ERROR", "tg_auth_result is required");
    if (!session->confirmed() || *result != session->widgetResult) {
      return HttpResponse::error(400, "TELEGRAM_AUTH_RESULT_INVALID", "The Telegram login result was not accepted");
    }
    return ok(telegramSnapshot(*session));
  }

  HttpResponse telegramGuestResolve(Call& call) {
    TelegramSession* session = telegramSession(call.params[0]);
    if (session && session->clientToken != textAt(call.body, "client_token").value_or(session->clientToken)) {
      return telegramNotFound();
    }
    return telegramResolve(session, call);
  }

  // Serves both kinds of session. With `linkedAccount` the Telegram user is attached to that
  // account; without it the caller is signed in to the account that user is linked to, or to a new
  // one.
  HttpResponse telegramComplete(TelegramSession* session, std::optional<std::string> linkedAccount) {
    if (!session) return telegramNotFound();
    if (session->consumed) return HttpResponse::error(409, "TELEGRAM_AUTH_SESSION_CONSUMED", "Already completed");
    if (!session->confirmed()) return HttpResponse::error(409, "TELEGRAM_AUTH_NOT_COMPLETED", "Not confirmed yet");
    const std::string& user = *session->telegramUser;
    // The account this Telegram user is linked to, wherever it is.
    Account* holder = accountWhere([&](const Account& a) { return a.telegramLinked && a.telegramUsername == user; });
    Account* account = nullptr;
    if (linkedAccount) {
      account = &accounts.at(*linkedAccount);
      // A Telegram user belongs to one account. Linking it again to the account that holds it
      // already is accepted.
      if (holder && holder != account) {
        return HttpResponse::error(409, "TELEGRAM_ALREADY_LINKED", "This Telegram account is linked to another account");
      }
    } else {
      account = holder;
      if (!account) {
        account = &createAccount("telegram");
        account->displayName = "Telegram tester";
      }
    }
    account->telegramLinked = true;
    account->telegramUsername = user;
    Device* device = nullptr;
    if (linkedAccount) {
      // The caller is signed in on a device of this account, so nothing is bound and the device
      // limit does not apply.
      device = &devices.at(current->deviceId);
    } else {
      Json block = {{"uid", session->uid.value_or("")}};
      // Only the uid came with the session, and bindDevice overwrites the whole description.
      // Feeding the known fields back keeps a known device from turning into a default one without
      // a model.
      if (Device* known = session->uid ? deviceByUid(*session->uid) : nullptr) {
        block = {{"uid", known->uid},         {"platform", known->platform},     {"form_factor", known->formFactor},
                 {"model", known->model},     {"os_version", known->osVersion}, {"app_version", known->appVersion}};
      }
      device = bindDevice(block, *account);
      if (!device) return deviceLimitReached();
    }
    // After the device is bound, so a refusal for the device limit leaves the session open for
    // another try.
    session->consumed = true;
    Json out = signedIn(*account, *device);
    out["account"]["telegram_username"] = user;
    return ok(out);
  }

  HttpResponse telegramGuestComplete(Call& call) {
    TelegramSession* session = telegramSession(call.params[0]);
    // A missing token reads as empty and never matches, since the tokens made here are not empty.
    if (session && session->clientToken != textAt(call.body, "client_token").value_or("")) return telegramNotFound();
    return telegramComplete(session, std::nullopt);
  }

  TelegramSession* accountTelegramSession(const std::string& id) {
    TelegramSession* session = telegramSession(id);
    // A guest session has no account id and so never equals the caller's; it is reported as not
    // found like any other foreign session.
    if (!session || session->accountId != current->accountId) return nullptr;
    return session;
  }

  HttpResponse telegramAccountStatus(Call& call) {
    TelegramSession* session = accountTelegramSession(call.params[0]);
    if (!session) return telegramNotFound();
    return ok(telegramSnapshot(*session));
  }

  HttpResponse telegramAccountResolve(Call& call) {
    return telegramResolve(accountTelegramSession(call.params[0]), call);
  }

  HttpResponse telegramAccountComplete(Call& call) {
    return telegramComplete(accountTelegramSession(call.params[0]), current->accountId);
  }

  // --- pairing -----------------------------------------------------------------------------------

  Pairing& newPairing(Json device) {
    Pairing pairing;
    pairing.token = "pt_" + randomHex(16);
    // Draws again while any stored pairing has the same code. Pairings are never removed, so the
    // codes of expired and used ones stay taken.
    do {
      pairing.shortCode = randomDigits(kPairingCodeDigits);
    } while (pairingByCode(pairing.shortCode));
    pairing.createdAt = now();
    pairing.expiresAt = now() + kPairingLifetime;
    pairing.device = std::move(device);
    const std::string token = pairing.token;
    return pairings.emplace(token, std::move(pairing)).first->second;
  }

  // At most one pairing matches, because newPairing refuses a code already in the map.
  Pairing* pairingByCode(const std::string& code) {
    for (auto& [token, pairing] : pairings) {
      if (pairing.shortCode == code) return &pairing;
    }
    return nullptr;
  }

  Json pairingCreated(const Pairing& pairing, const std::string& link) const {
    return {{"token", pairing.token},
            {"qr_payload", link},
            {"short_code", pairing.shortCode},
            {"expires_at", isoTime(pairing.expiresAt)},
            {"link_url", link}};
  }

  HttpResponse pairingCreate(Call& call) {
    Pairing& pairing = newPairing(call.body);
    log("pairing code " + pairing.shortCode + " waits for approval");
    // This link asks whoever opens it to approve. The one mePairingCreate makes has another form,
    // as its opener is the device that joins.
    return ok(pairingCreated(pairing, "tovrinvpn://device-pair?token=" + pairing.token + "&action=approve"));
  }

  HttpResponse mePairingCreate(Call&) {
    // The device is left empty because nobody knows it yet; it describes itself when it calls
    // pair.
    Pairing& pairing = newPairing(Json::object());
    // Setting the account now also keeps settle from approving this pairing on its own.
    pairing.accountId = current->accountId;
    pairing.createdBySignedIn = true;
    return ok(pairingCreated(pairing, "tovrinvpn://device-pair/" + pairing.token));
  }

  HttpResponse pairingStatus(Call& call) {
    auto found = pairings.find(call.request.header("X-Pairing-Token").value_or(""));
    if (found == pairings.end() || found->second.createdBySignedIn) {
      return HttpResponse::error(404, "DEVICE_PAIRING_NOT_FOUND", "No such pairing");
    }
    Pairing& pairing = found->second;
    // Expiry counts only while nobody has approved. A pairing approved in time can still be
    // collected later.
    if (!pairing.accountId) {
      return ok({{"status", now() >= pairing.expiresAt ? "expired" : "pending"}});
    }
    // The first poll after approval does the work: it binds the device and opens the session.
    // Later polls return the stored credentials, so an answer lost on the way does not cost a
    // second session.
    if (!pairing.issued) {
      // The approving account may have been deleted before the new device polled; the client is
      // then told to start over as with an expired code.
      if (!accounts.count(*pairing.accountId)) return ok({{"status", "expired"}});
      Account& account = accounts.at(*pairing.accountId);
      Device* device = bindDevice(pairing.device, account);
      // Nothing is stored on this refusal, so a later poll tries again and succeeds once the
      // account has room.
      if (!device) return deviceLimitReached();
      Json credentials = tokens(issueSession(account, *device));
      // This route names the access token "auth_token", where the other sign-in answers say
      // "token".
      credentials["auth_token"] = credentials["token"];
      credentials.erase("token");
      pairing.issued = std::move(credentials);
      pairing.consumed = true;
    }
    // A copy, so the status added below stays out of the stored credentials.
    Json out = *pairing.issued;
    out["status"] = "approved";
    return ok(out);
  }

  HttpResponse approve(Pairing* pairing) {
    // A pairing made by a signed-in device is redeemed through pair and never approved, so here it
    // counts as not found.
    if (!pairing || pairing->createdBySignedIn) {
      return HttpResponse::error(404, "DEVICE_PAIRING_NOT_FOUND", "No such pairing");
    }
    if (pairing->accountId || pairing->consumed) {
      return HttpResponse::error(409, "DEVICE_PAIRING_CONSUMED", "The pairing was already used");
    }
    if (now() >= pairing->expiresAt) return HttpResponse::error(410, "DEVICE_PAIRING_EXPIRED", "The pairing expired");
    // Approval only records the account. The device is bound and its session opened when the new
    // device next asks pairingStatus.
    pairing->accountId = current->accountId;
    return ok({{"approved", true}});
  }

  HttpResponse pairingApprove(Call& call) {
    auto found = pairings.find(textAt(call.body, "pairing_token").value_or(""));
    return approve(found == pairings.end() ? nullptr : &found->second);
  }

  HttpResponse pairingApproveByCode(Call& call) {
    return approve(pairingByCode(textAt(call.body, "short_code").value_or("")));
  }

  // A fixed answer: the request is not compared with the pairings in the map.
  HttpResponse pairingMatch(Call&) { return ok({{"status", "not_found"}}); }

  HttpResponse pair(Call& call) {
    auto found = pairings.find(textAt(call.body, "pairing_token").value_or(""));
    if (found == pairings.end() || !found->second.createdBySignedIn) {
      return HttpResponse::error(404, "DEVICE_PAIRING_NOT_FOUND", "No such pairing");
    }
    Pairing& pairing = found->second;
    // Tested before expiry, so a pairing that was used and has run out since is reported as used.
    if (pairing.consumed) return HttpResponse::error(409, "DEVICE_PAIRING_CONSUMED", "The pairing was already used");
    if (now() >= pairing.expiresAt) return HttpResponse::error(410, "DEVICE_PAIRING_EXPIRED", "The pairing expired");
    if (!accounts.count(*pairing.accountId)) {
      return HttpResponse::error(404, "DEVICE_PAIRING_NOT_FOUND", "The account is gone");
    }
    Account& account = accounts.at(*pairing.accountId);
    // A caller signed in to the inviting account is in it already.
    if (call.request.header("Authorization") && !authorize(call.request) && current->accountId == account.id) {
      return HttpResponse::error(409, "DEVICE_PAIRING_SAME_ACCOUNT", "The device is already in this account");
    }
    Device* device = bindDevice(call.body, account);
    if (!device) return deviceLimitReached();
    // Set once the device has been accepted, so a refusal does not use the pairing up. Unlike
    // pairingStatus, a repeated call gets a 409 and not the same tokens.
    pairing.consumed = true;
    return ok(signedIn(account, *device));
  }

  HttpResponse referralMatch(Call&) { return ok({{"code", nullptr}}); }

  // --- catalog, configuration, banners -----------------------------------------------------------

  // The backend's own address as a bootstrap document can name it: its host name on the API's
  // path, and its certificate pinned on 127.0.0.1 (a document names no port other than 443, so
  // both lead to this backend only when it listens on 443; elsewhere the client finds them
  // unreachable and goes on to its compiled endpoint).
  Json bootstrapDocument() const {
    Json pinned = Json::array();
    // Without a certificate there is nothing to pin, and the list stays empty.
    if (!options.certificateBase64.empty()) {
      pinned.push_back({{"url", "https://127.0.0.1/api/v1"}, {"host", options.apiHost}, {"cert", options.certificateBase64}});
    }
    return {{"api", Json::array({"https://" + options.apiHost + "/api/v1"})}, {"aliases", Json::object()},
            {"pinned", pinned}};
  }

  HttpResponse bootstrap(Call& call) {
    // Tested before the tag, so a client with a cached document sees the outage too.
    if (options.bootstrapUnavailable) return HttpResponse::error(503, "SERVICE_UNAVAILABLE", "Bootstrap unavailable");
    // A fixed tag, as the document is built from the options alone and does not change with time.
    // A change to the document's shape needs a new tag, or clients that send the old one get a 304
    // and keep their copy.
    const std::string etag = "\"dev-bootstrap-2\"";
    if (call.request.header("If-None-Match") == etag) {
      HttpResponse notModified;
      notModified.status = 304;
      notModified.headers.emplace_back("ETag", etag);
      return notModified;
    }
    HttpResponse response = HttpResponse::json(bootstrapDocument());
    response.headers.emplace_back("ETag", etag);
    return response;
  }

  // The signed mirror document: the bootstrap document with the configuration and the catalog,
  // signed with the key the hand-off names.
  HttpResponse mirror() {
    Json payload = bootstrapDocument();
    payload["schema"] = 1;
    payload["version"] = 1;
    payload["issued_at"] = isoTime(now());
    payload["expires_at"] = isoTime(now() + kMirrorLifetime);
    payload["config"] = {{"windows", remoteConfig(options.latestVersion, options.forceUpdate, origin, "windows")}};
    payload["servers"] = serverCatalog(options.tunnelHost, options.tunnelPorts, options.firstTunnelPort);
    // Serialized once: the signature covers exactly these bytes and the answer carries the same
    // ones. Anything added to `payload` after this line would be neither signed nor sent.
    const std::string bytes = payload.dump();
    // An Ed25519 signature is always 64 bytes long.
    unsigned char signature[64];
    std::size_t signatureSize = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The digest argument is null because Ed25519 does its own hashing, and for the same reason
    // OpenSSL offers it only through the one-shot EVP_DigestSign, without update calls. The &&
    // chain stops at the first step that fails.
    const bool signedOk = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, signingKey.get()) > 0 &&
                          EVP_DigestSign(context, signature, &signatureSize,
                                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) > 0;
    // Accepts null, so it also covers a context that was never made.
    EVP_MD_CTX_free(context);
    if (!signedOk) return HttpResponse::error(500, "INTERNAL_ERROR", "Cannot sign the mirror document");
    return HttpResponse::json(
        {{"kid", mirrorKeyId},
         {"payload", base64Url(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())},
         {"sig", base64Url(signature, signatureSize)}});
  }

  MirrorSigningKey publicSigningKey() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    // A raw Ed25519 public key has 32 bytes, which base64Url turns into 43 characters. If it
    // cannot be read, the id is returned with an empty key.
    if (EVP_PKEY_get_raw_public_key(signingKey.get(), raw, &size) <= 0) return {mirrorKeyId, {}};
    return {mirrorKeyId, base64Url(raw, size)};
  }

  HttpResponse config(Call& call) {
    return ok(remoteConfig(options.latestVersion, options.forceUpdate, origin,
                           call.request.param("platform").value_or("")));
  }

  HttpResponse publicBanners(Call&) {
    return ok(banners(language, false));
  }

  HttpResponse accountBanners(Call&) {
    return ok(banners(language, true));
  }

  HttpResponse servers(Call&) {
    return ok({{"servers", serverCatalog(options.tunnelHost, options.tunnelPorts, options.firstTunnelPort)},
               {"mirror_keys", {{"default", mirrorKey}}}});
  }

  HttpResponse optimalServer(Call&) {
    Json catalog = serverCatalog(options.tunnelHost, options.tunnelPorts, options.firstTunnelPort);
    std::vector<Json> available;
    for (const auto& server : catalog) {
      if (server["is_available"].get<bool>()) available.push_back(server);
    }
    // Least loaded first, so the server chosen is also the candidate of rank 1. The order among
    // equal scores is not fixed, because std::sort is not stable.
    std::sort(available.begin(), available.end(),
              [](const Json& a, const Json& b) { return a["load_score"].get<double>() < b["load_score"].get<double>(); });
    Json candidates = Json::array();
    int rank = 1;
    for (const auto& server : available) {
      candidates.push_back({{"server_id", server["id"]},
                            {"rank", rank++},
                            {"load_score", server["load_score"]},
                            {"load_level", server["load_level"]}});
    }
    const Json& best = available.front();
    return ok({{"server_id", best["id"]},
               {"selection_source", "load"},
               {"load_score", best["load_score"]},
               {"load_level", best["load_level"]},
               {"load_cpu_pct", best["load_cpu_pct"]},
               {"load_ram_pct", best["load_ram_pct"]},
               {"load_network_pct", best["load_network_pct"]},
               {"load_sampled_at", isoTime(now())},
               {"candidates", candidates}});
  }

  // Accepts whatever is sent without reading it, and answers without the "data" wrapper.
  HttpResponse reachability(Call&) { return HttpResponse::json({{"accepted", true}}); }

  HttpResponse diagnosticReport(Call& call) {
    const std::string key = call.request.header("Idempotency-Key").value_or("");
    // operator[] adds an empty entry for a new key, and the empty id below tells a first report
    // from a repeat. A repeat with the same Idempotency-Key gets the same report id and no second
    // log line. Without a key a random one is used, so each such report is new.
    std::string& reportId = diagnosticReports[key.empty() ? randomHex(8) : key];
    if (reportId.empty()) {
      reportId = newUlid(now());
      log("diagnostic report " + reportId + " received (" + std::to_string(call.request.body.size()) + " bytes)");
    }
    return HttpResponse::json({{"data", {{"report_id", reportId}, {"accepted", true}}}}, 201);
  }

  // --- access, plans, checkout -------------------------------------------------------------------

  Json accessJson(const Account& account) const {
    const Access& access = account.access;
    Json plan = nullptr;
    // Access granted by a promo or referral after the former access ended has no plan, and "plan"
    // is then null. The name is looked up for each request because it depends on its language.
    if (access.planId) {
      plan = {{"id", *access.planId},
              {"name", planName(*access.planId, language)},
              {"device_limit", access.deviceLimit},
              {"duration_days", access.durationDays}};
    }
    return {{"status", access.status},
            {"source", optionalText(access.source)},
            {"starts_at", access.startsAt ? Json(isoTime(*access.startsAt)) : Json(nullptr)},
            {"ends_at", access.endsAt ? Json(isoTime(*access.endsAt)) : Json(nullptr)},
            {"effective_ends_at", access.endsAt ? Json(isoTime(*access.endsAt)) : Json(nullptr)},
            {"plan", plan},
            {"traffic_quota",
             {{"enabled", false},
              {"mode", "active_time"},
              {"daily_limit_minutes", 0},
              {"daily_limit_seconds", 0},
              {"used_today_seconds", 0},
              {"remaining_today_seconds", 0},
              {"resets_at", nullptr},
              {"has_remaining", false}}}};
  }

  // Adds `days` of a promo or referral to the account's access, from its end when it still runs.
  void extendAccess(Account& account, int days, const std::string& source) {
    const SystemTime start = now();
    Access& access = account.access;
    // Active access is extended from its end, anything else starts now. Seven days added to access
    // with three days left give ten days from now; added to access that ended last week, they give
    // seven.
    const bool running = access.status == "active" && access.endsAt && *access.endsAt > start;
    const SystemTime from = running ? *access.endsAt : start;
    // A bonus on running access keeps its source (a trial extended by a referral stays a trial);
    // a grant after access ended starts a period of its own.
    if (!running || !access.source) {
      access.source = source;
      // The grant belongs to no plan, so the former plan must not be reported with it.
      access.planId.reset();
    }
    // Running access keeps its start, so the period grows at the end only.
    if (!running) access.startsAt = start;
    access.status = "active";
    access.endsAt = from + std::chrono::hours(24) * days;
  }

  HttpResponse access(Call&) { return ok(accessJson(currentAccount())); }

  // Presents the account's access in the form of a subscription. It does not read
  // Account::subscription, and its id is made from the account's and names no stored subscription.
  Json promoSubscription(const Account& account) const {
    return {{"id", account.id + "-access"},
            {"status", account.access.status},
            {"starts_at", account.access.startsAt ? Json(isoTime(*account.access.startsAt)) : Json(nullptr)},
            {"ends_at", account.access.endsAt ? Json(isoTime(*account.access.endsAt)) : Json(nullptr)}};
  }

  HttpResponse redeemPromo(Call& call) {
    Account& account = currentAccount();
    const std::string code = upper(textAt(call.body, "code").value_or(""));
    // Stored before the checks, so one request can bring both the code and the name that the rule
    // for anonymous accounts asks for. The name stays even when the code is refused.
    if (const auto name = textAt(call.body, "display_name")) account.displayName = name;
    static const std::map<std::string, int> kPromoDays = {{"WELCOME7", 7}, {"TRIAL30", 30}, {"ONCE1", 1}};
    // This code and the next always fail in their own way, so a client can meet these answers
    // without any preparation.
    if (code == "EXPIRED2020") return HttpResponse::error(410, "PROMO_EXPIRED", "The promo code expired");
    if (code == "SOON") return HttpResponse::error(422, "PROMO_TYPE_PLACEHOLDER", "Not available yet");
    // The field takes referral codes as well as promo codes. An empty code matches neither, as
    // every account has a code of eight characters.
    Account* referrer = accountWhere([&](const Account& a) { return a.referralCode == code; });
    auto promo = kPromoDays.find(code);
    if (promo == kPromoDays.end() && !referrer) return HttpResponse::error(404, "PROMO_NOT_FOUND", "Unknown promo code");
    if (account.authProvider == "anonymous" && !account.displayName) {
      return HttpResponse::error(422, "DISPLAY_NAME_REQUIRED", "A display name is required");
    }
    if (account.usedPromos.count(code)) return HttpResponse::error(409, "PROMO_ALREADY_USED", "Already used");
    if (exhaustedPromos.count(code)) return HttpResponse::error(409, "PROMO_EXHAUSTED", "No uses left");
    if (referrer) {
      if (referrer->id == account.id) return HttpResponse::error(400, "REFERRAL_OWN_CODE", "Your own code");
      if (account.referralApplied) return HttpResponse::error(409, "REFERRAL_ALREADY_USED", "Already used");
    }
    // `promo` is valid here whenever there is no referrer; the lookup above has refused codes that
    // are neither.
    const int days = referrer ? kReferralRewardDays : promo->second;
    // Read before extendAccess moves the end, as it is where the granted days begin. With access
    // ending in three days, a seven-day code is recorded as granted from day 3 to day 10.
    const SystemTime before = account.access.endsAt.value_or(now());
    extendAccess(account, days, referrer ? "referral" : "promo");
    account.usedPromos.insert(code);
    // Good for one redemption in the whole backend, after which other accounts get
    // PROMO_EXHAUSTED. The account that used it is told PROMO_ALREADY_USED, since that is tested
    // first.
    if (code == "ONCE1") exhaustedPromos.insert(code);
    if (referrer) rewardReferrer(*referrer, account);
    // Stored as finished JSON, so each entry shows the access as it was right after that
    // redemption.
    account.promoRedemptions.push_back({{"id", newId("promo")},
                                        {"promo_code", code},
                                        {"applied_value", days},
                                        {"applied_by", referrer ? "referral" : "promo"},
                                        {"applied_at", isoTime(now())},
                                        {"granted", {{"starts_at", isoTime(std::max(before, now()))},
                                                     {"ends_at", isoTime(*account.access.endsAt)}}},
                                        {"subscription", promoSubscription(account)}});
    return ok({{"applied", true},
               {"promo_code", code},
               {"extra_days", days},
               {"reward_days", referrer ? Json(days) : Json(nullptr)},
               {"referrer_name", referrer ? optionalText(referrer->displayName) : Json(nullptr)},
               {"subscription", promoSubscription(account)}});
  }

  // Covers the referrer's days and counters and marks `account` as having used its referral. The
  // days of `account` itself are the caller's task.
  void rewardReferrer(Account& referrer, Account& account) {
    account.referralApplied = true;
    extendAccess(referrer, kReferralRewardDays, "referral");
    ++referrer.referralRedemptions;
    referrer.referralDaysEarned += kReferralRewardDays;
  }

  HttpResponse promoRedemptions(Call&) { return ok({{"items", currentAccount().promoRedemptions}}); }

  HttpResponse plans(Call&) {
    Json items = Json::array();
    for (const auto& plan : devPlans()) {
      items.push_back({{"id", plan.id},
                       {"name", planName(plan.id, language)},
                       {"duration_days", plan.durationDays},
                       {"currency", plan.currency},
                       {"price_minor", plan.priceMinor},
                       {"compare_at_price_minor", plan.compareAtPriceMinor},
                       {"discount_percent", plan.discountPercent},
                       {"isFree", false}});
    }
    return ok({{"items", items}, {"advantages", planAdvantages(language)}});
  }

  // No subscription gives a JSON null. "next_charge_at" is the period's end only while
  // auto-renewal is on.
  Json subscriptionJson(const std::optional<Subscription>& subscription) const {
    if (!subscription) return nullptr;
    return {{"id", subscription->id},
            {"plan_name", planName(subscription->planId, language)},
            {"status", subscription->status},
            {"auto_renew", subscription->autoRenew},
            {"currency", subscription->currency},
            {"price_minor", subscription->priceMinor},
            {"compare_at_price_minor", subscription->compareAtPriceMinor},
            {"current_period_starts_at", isoTime(subscription->periodStartsAt)},
            {"current_period_ends_at", isoTime(subscription->periodEndsAt)},
            {"next_charge_at", subscription->autoRenew ? Json(isoTime(subscription->periodEndsAt)) : Json(nullptr)},
            {"plan_id", subscription->planId},
            {"has_saved_payment_method", true}};
  }

  Json historyJson(const Account& account) const {
    return {{"current_subscription", subscriptionJson(account.subscription)},
            {"last_subscription", subscriptionJson(account.lastSubscription)},
            {"subscriptions", paymentsJson(account)}};
  }

  HttpResponse history(Call&) { return ok(historyJson(currentAccount())); }

  // Charges `plan` to the account: a payment in the history, the subscription and the access.
  void charge(Account& account, const DevPlan& plan, const std::string& paymentId) {
    // True when no subscription is running, even if an ended one is in `lastSubscription`.
    // reactivate puts the ended one back before it calls this, so its payment counts as a renewal.
    const bool first = !account.subscription;
    if (first) {
      Subscription subscription;
      subscription.id = newId("sub");
      subscription.periodStartsAt = now();
      // The period begins empty and ends now, so the calculation below places the first paid
      // period right at the purchase.
      subscription.periodEndsAt = now();
      account.subscription = subscription;
    }
    Subscription& subscription = *account.subscription;
    subscription.planId = plan.id;
    subscription.status = "active";
    subscription.autoRenew = true;
    subscription.currency = plan.currency;
    subscription.priceMinor = plan.priceMinor;
    subscription.compareAtPriceMinor = plan.compareAtPriceMinor;
    // Paying early loses no days: with ten days left and a plan of 30, the new period runs from
    // day 10 to day 40. A period already over starts again now.
    const SystemTime periodStart = std::max(subscription.periodEndsAt, now());
    subscription.periodStartsAt = periodStart;
    subscription.periodEndsAt = periodStart + std::chrono::hours(24) * plan.durationDays;
    // Paid access is the paid period: a trial's remaining days end with the purchase, and paid
    // access that still runs is extended to the new period's end.
    Access& access = account.access;
    // The source tells paid access from a trial, promo or referral that still runs; only paid
    // access is extended.
    const bool paidRunning = access.status == "active" && access.source == std::optional<std::string>("purchase") &&
                             access.endsAt && *access.endsAt > now();
    if (!paidRunning) access.startsAt = periodStart;
    // Never shortens paid access that a promo has carried past the subscription. If access reaches
    // day 37, a period ending on day 60 moves it to 60, and one ending on day 35 leaves it at 37.
    access.endsAt = paidRunning ? std::max(*access.endsAt, subscription.periodEndsAt) : subscription.periodEndsAt;
    access.status = "active";
    access.source = "purchase";
    account.access.planId = plan.id;
    account.access.deviceLimit = plan.deviceLimit;
    account.access.durationDays = plan.durationDays;
    // Filled in the order of Payment's fields. The period is the one just paid for, which may
    // start in the future.
    account.payments.push_back({paymentId, subscription.id, plan.id, first ? "initial" : "renewal", plan.currency,
                                plan.priceMinor, plan.compareAtPriceMinor, now(), subscription.periodStartsAt,
                                subscription.periodEndsAt});
  }

  Json paymentsJson(const Account& account) const {
    Json items = Json::array();
    // In the order the charges were made, oldest first.
    for (const Payment& payment : account.payments) {
      items.push_back({{"payment_id", payment.id},
                       {"subscription_id", payment.subscriptionId},
                       {"plan_name", planName(payment.planId, language)},
                       {"billing_reason", payment.billingReason},
                       {"status", "paid"},
                       {"provider", "devpay"},
                       {"payment_method_type", "bank_card"},
                       {"currency", payment.currency},
                       {"amount_minor", payment.amountMinor},
                       {"compare_at_price_minor", payment.compareAtPriceMinor},
                       {"paid_at", isoTime(payment.paidAt)},
                       {"period_starts_at", isoTime(payment.periodStartsAt)},
                       {"period_ends_at", isoTime(payment.periodEndsAt)}});
    }
    return items;
  }

  // Call it only for a pending checkout: nothing here checks the status, and a second call would
  // charge another period.
  void completeCheckout(Checkout& checkout) {
    checkout.status = "paid";
    auto account = accounts.find(checkout.accountId);
    const DevPlan* plan = findDevPlan(checkout.planId);
    // The account may have been deleted while the checkout was open; it then fails and nothing is
    // charged.
    if (account == accounts.end() || !plan) {
      checkout.status = "failed";
      return;
    }
    charge(account->second, *plan, checkout.paymentId);
    log("checkout " + checkout.paymentId + " paid");
  }

  HttpResponse checkout(Call& call) {
    Account& account = currentAccount();
    const DevPlan* plan = findDevPlan(textAt(call.body, "plan_id").value_or(""));
    if (!plan) return HttpResponse::error(422, "PLAN_NOT_PURCHASABLE", "No such plan");
    // Only a subscription that renews blocks a purchase. After its auto-renewal is cancelled a new
    // purchase is allowed, and charge adds the new period to the end of the running one.
    if (account.subscription && account.subscription->autoRenew) {
      return HttpResponse::error(409, "ACTIVE_SUBSCRIPTION_EXISTS", "A subscription is already active");
    }
    Checkout checkout;
    checkout.token = "ct_" + randomHex(16);
    checkout.paymentId = newId("pay");
    checkout.accountId = account.id;
    checkout.planId = plan->id;
    // Only the JSON value true counts; the text "true" or the number 1 does not. contains comes
    // first, so a missing key is not looked up.
    checkout.isTest = call.body.contains("is_test") && call.body["is_test"] == true;
    checkout.createdAt = now();
    // Built before the checkout is moved into the map, because the texts are read from it.
    Json data = {{"payment_id", checkout.paymentId},
                 {"checkout_token", checkout.token},
                 {"checkout_url", checkoutUrl(checkout)},
                 {"provider", "devpay"},
                 {"is_test", checkout.isTest},
                 {"expires_at", isoTime(checkout.createdAt + kCheckoutLifetime)},
                 {"subscription_checkout_external_browser_enabled", true}};
    checkouts.emplace(checkout.token, std::move(checkout));
    return ok(data);
  }

  // Built from the payment id, so the page's address does not contain the checkout token;
  // checkoutPage finds the token again for the link back.
  std::string checkoutUrl(const Checkout& checkout) const { return origin + "/dev/checkout/" + checkout.paymentId; }

  HttpResponse checkoutStatus(Call& call) {
    auto found = checkouts.find(call.params[0]);
    // Another account's checkout is answered like one that does not exist.
    if (found == checkouts.end() || found->second.accountId != current->accountId) {
      return HttpResponse::error(404, "CHECKOUT_NOT_FOUND", "No such checkout");
    }
    // settle has already run for this request, so a poll can be what makes an automatic payment or
    // a lapse show up.
    const Checkout& checkout = found->second;
    return ok({{"status", checkout.status},
               {"checkout_url", checkoutUrl(checkout)},
               {"is_test", checkout.isTest},
               {"expires_at", isoTime(checkout.createdAt + kCheckoutLifetime)}});
  }

  // The pointer leads into one of the account's two optionals and is void once that one is reset
  // or assigned.
  Subscription* ownSubscription(Account& account, const std::string& id) {
    if (account.subscription && account.subscription->id == id) return &*account.subscription;
    if (account.lastSubscription && account.lastSubscription->id == id) return &*account.lastSubscription;
    return nullptr;
  }

  HttpResponse reactivate(Call& call) {
    Account& account = currentAccount();
    Subscription* subscription = ownSubscription(account, call.params[0]);
    if (!subscription) return HttpResponse::error(404, "NO_ACTIVE_SUBSCRIPTION", "No such subscription");
    // A running subscription with auto-renewal switched off may be reactivated; this adds a paid
    // period and, through charge, turns renewal on again.
    if (account.subscription && subscription == &*account.subscription && subscription->autoRenew) {
      return HttpResponse::error(409, "SUBSCRIPTION_NOT_REACTIVATABLE", "The subscription renews already");
    }
    const DevPlan* plan = findDevPlan(subscription->planId);
    if (!plan) return HttpResponse::error(409, "SUBSCRIPTION_NOT_REACTIVATABLE", "The plan is gone");
    // An ended subscription becomes the running one again and keeps its id. If `subscription`
    // pointed into `lastSubscription`, the reset leaves it dangling, which is why the plan is
    // looked up before this and the pointer is not used afterwards.
    if (!account.subscription) {
      account.subscription = account.lastSubscription;
      account.lastSubscription.reset();
    }
    // The saved card is charged at once; the client confirms it by the checkout's status.
    Checkout checkout;
    checkout.token = "ct_" + randomHex(16);
    checkout.paymentId = newId("pay");
    checkout.accountId = account.id;
    checkout.planId = plan->id;
    checkout.createdAt = now();
    // Paid from the start, so settle neither lapses it nor pays it a second time.
    checkout.status = "paid";
    charge(account, *plan, checkout.paymentId);
    Json data = {{"method", "saved"},
                 {"payment_id", checkout.paymentId},
                 {"checkout_token", checkout.token},
                 {"checkout_url", nullptr},
                 {"is_test", false},
                 {"subscription_checkout_external_browser_enabled", true}};
    checkouts.emplace(checkout.token, std::move(checkout));
    return ok(data);
  }

  HttpResponse setAutoRenew(Call& call, bool enabled) {
    Account& account = currentAccount();
    // Only the running subscription can be changed; the id of an ended one gives a 404.
    if (!account.subscription || account.subscription->id != call.params[0]) {
      return HttpResponse::error(404, "NO_ACTIVE_SUBSCRIPTION", "No active subscription");
    }
    // Charges nothing and leaves the period alone. The flag decides "next_charge_at" and whether
    // checkout and reactivate accept a new payment.
    account.subscription->autoRenew = enabled;
    return ok({{"auto_renew", enabled}});
  }

  HttpResponse cancelAutoRenew(Call& call) { return setAutoRenew(call, false); }
  HttpResponse enableAutoRenew(Call& call) { return setAutoRenew(call, true); }

  // --- referral ----------------------------------------------------------------------------------

  HttpResponse referral(Call&) {
    const Account& account = currentAccount();
    return ok({{"code", account.referralCode},
               // The client's referral route: it applies the code on the device that opens it.
               {"link", std::string("tovrinvpn://ref/") + account.referralCode},
               {"plan",
                {{"name", language == Language::russian ? "Пригласи друга" : "Invite a friend"},
                 {"reward_days_referrer", kReferralRewardDays},
                 {"reward_days_referred", kReferralRewardDays}}},
               {"redemptions_count", account.referralRedemptions},
               {"total_days_earned", account.referralDaysEarned}});
  }

  HttpResponse applyReferral(Call& call) {
    // Grants the same days as a referral code sent to redeemPromo, but asks for no display name
    // and adds no entry to the promo redemptions.
    Account& account = currentAccount();
    const std::string code = upper(textAt(call.body, "code").value_or(""));
    Account* referrer = accountWhere([&](const Account& a) { return a.referralCode == code; });
    if (!referrer) return HttpResponse::error(404, "REFERRAL_NOT_FOUND", "Unknown referral code");
    if (referrer->id == account.id) return HttpResponse::error(400, "REFERRAL_OWN_CODE", "Your own code");
    // rewardReferrer sets the flag, so this also refuses an account that used its referral through
    // redeemPromo.
    if (account.referralApplied) return HttpResponse::error(409, "REFERRAL_ALREADY_USED", "Already used");
    extendAccess(account, kReferralRewardDays, "referral");
    rewardReferrer(*referrer, account);
    return ok({{"applied", true},
               {"reward_days", kReferralRewardDays},
               {"referrer_name", optionalText(referrer->displayName)}});
  }

  // --- development pages -------------------------------------------------------------------------

  // The test payment page: "Pay", "Cancel" and "Decline" (a refused card) post to
  // /dev/checkout/<payment>/<action>; a checkout nobody decides stays open until its lifetime
  // ends. The link back is where a real payment page sends the user: the app's return link.
  HttpResponse checkoutPage(const HttpRequest& request, const std::string& paymentId, const std::string& action) {
    // Checkouts are keyed by token, so the payment id has to be searched for. The token found on
    // the way goes into the link back to the app.
    Checkout* checkout = nullptr;
    std::string token;
    for (auto& [key, candidate] : checkouts) {
      if (candidate.paymentId == paymentId) {
        checkout = &candidate;
        token = key;
      }
    }
    if (!checkout) return HttpResponse::html("Test payment", "No such payment.");
    if (!action.empty()) {
      // Actions need a POST, so merely opening such an address decides nothing.
      if (request.method != "POST") return HttpResponse::error(405, "METHOD_NOT_ALLOWED", "Method not allowed");
      // A decided checkout is left as it is and the page shows its outcome, so pressing "Pay"
      // twice charges once.
      if (checkout->status == "pending") {
        if (action == "pay") {
          completeCheckout(*checkout);
        } else if (action == "cancel") {
          checkout->status = "canceled";
          log("checkout " + paymentId + " cancelled on its page");
        } else if (action == "decline") {
          checkout->status = "failed";
          log("checkout " + paymentId + " declined on its page");
        } else {
          return HttpResponse::error(404, "NOT_FOUND", "No such page");
        }
      }
    }
    const std::string back = "tovrinvpn://checkout/payment?token=" + token;
    const std::string base = "/dev/checkout/" + paymentId + "/";
    const DevPlan* plan = findDevPlan(checkout->planId);
    // The last two digits are written one by one to keep a leading zero: 1905 gives 19, then 0,
    // then 5, so "19.05".
    const std::string what = plan ? planName(plan->id, language) + ", " + std::to_string(plan->priceMinor / 100) + "." +
                                        std::to_string(plan->priceMinor % 100 / 10) +
                                        std::to_string(plan->priceMinor % 10) + " " + plan->currency
                                  : checkout->planId;
    if (checkout->status == "pending") {
      return HttpResponse::html("Test payment", "Test payment for " + what + ". Nothing is charged.",
                                {{base + "pay", "Pay", {}}, {base + "cancel", "Cancel", {}},
                                 {base + "decline", "Decline (the card is refused)", {}}},
                                back, "Return to the app");
    }
    // "failed" is the one status left for the last branch, since pending has been dealt with
    // above.
    const std::string outcome = checkout->status == "paid"       ? "Paid."
                                : checkout->status == "canceled" ? "Cancelled: nothing was charged."
                                                                 : "Declined: the card was refused.";
    return HttpResponse::html("Test payment", outcome + " You can return to the app.", {}, back, "Return to the app");
  }

  // Telegram's confirmation, played by the developer: "Confirm" (as the Telegram user named in
  // its field) posts to /dev/telegram/<session>/confirm; then the page links back to the app with
  // the login result, as Telegram's widget does.
  HttpResponse telegramPage(const HttpRequest& request, const std::string& id, const std::string& action) {
    TelegramSession* session = telegramSession(id);
    if (!session) return HttpResponse::html("Telegram sign-in", "No such session.");
    const bool open = !session->consumed && now() < session->expiresAt;
    if (!action.empty()) {
      if (action != "confirm") return HttpResponse::error(404, "NOT_FOUND", "No such page");
      if (request.method != "POST") return HttpResponse::error(405, "METHOD_NOT_ALLOWED", "Method not allowed");
      // A second press, or one after the session ended, changes nothing; the page below then shows
      // how the session stands.
      if (open && !session->confirmed()) {
        confirmTelegram(*session, telegramUserFrom(formField(request.body, "username")));
        log("Telegram session " + id + " confirmed as " + *session->telegramUser);
      }
    }
    // Tested before `open`, so a session confirmed in time still offers the link back after it has
    // expired or been used.
    if (session->confirmed()) {
      return HttpResponse::html("Telegram sign-in", "Confirmed as @" + *session->telegramUser + ".", {},
                                "tovrinvpn://telegram-auth/#tgAuthResult=" + session->widgetResult,
                                "Return to the app");
    }
    if (!open) return HttpResponse::html("Telegram sign-in", "This sign-in has ended.");
    return HttpResponse::html("Telegram sign-in", "Sign in to the app with your Telegram account?",
                              {{"/dev/telegram/" + id + "/confirm", "Confirm", {{"username", kDefaultTelegramUser}}}},
                              {}, {});
  }

  // A Telegram user name as Telegram allows it (5 to 32 letters, digits or underscores); the
  // development user otherwise.
  static std::string telegramUserFrom(const std::optional<std::string>& field) {
    // The name is trimmed before its length is checked. " dev_user " is taken as "dev_user", while
    // "abc" is too short and "@dev_user" has a character that is not allowed, so both give the
    // default.
    const std::string name = trimmed(field.value_or(""));
    const bool valid = name.size() >= 5 && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '_';
                       });
    return valid ? name : kDefaultTelegramUser;
  }

  HttpResponse page(const HttpRequest& request) {
    // "/dev/checkout/pay-7/cancel" splits into four segments: segments[1] chooses the page,
    // segments[2] is the id and segments[3] the action. With three segments the action is empty
    // and the page is only shown.
    const auto segments = splitPath(request.path);
    // Only paths that begin with "/dev/" get this far, so kMirrorPath has to be one of them.
    if (request.path == kMirrorPath && request.method == "GET") return mirror();
    if ((segments.size() == 3 || segments.size() == 4) && segments[1] == "checkout") {
      return checkoutPage(request, segments[2], segments.size() == 4 ? segments[3] : std::string());
    }
    if ((segments.size() == 3 || segments.size() == 4) && segments[1] == "telegram") {
      return telegramPage(request, segments[2], segments.size() == 4 ? segments[3] : std::string());
    }
    if (segments.size() == 3 && segments[1] == "legal") {
      return HttpResponse::html("Legal document: " + segments[2], "Placeholder text of the development backend.");
    }
    if (segments.size() == 3 && segments[1] == "download") {
      return HttpResponse::html("Download", "The development backend has no installer to offer.");
    }
    return HttpResponse::error(404, "NOT_FOUND", "No such page");
  }
};

// Throws if the mirror signing key cannot be made.
DevBackend::DevBackend(DevBackendOptions options) : state_(std::make_unique<State>(std::move(options))) {}

// Defined here, where State is complete; std::unique_ptr needs the full type to delete it.
DevBackend::~DevBackend() = default;

// The tokens `social` accepts. Each one stands for a separate Google account.
const std::vector<std::string>& DevBackend::knownGoogleTokens() {
  static const std::vector<std::string> tokens = {"dev-google-ada", "dev-google-bob"};
  return tokens;
}

// Clients need this key to check the signature of the mirror document. It belongs to this instance
// only, since the constructor makes a new pair.
MirrorSigningKey DevBackend::mirrorSigningKey() const {
  std::lock_guard lock(mutex_);
  return state_->publicSigningKey();
}

void DevBackend::setOrigin(std::string origin) {
  std::lock_guard lock(mutex_);
  state_->origin = std::move(origin);
}

HttpResponse DevBackend::handle(const HttpRequest& request) {
  // Held until the answer is ready, because handlers keep references into the maps. The log, clock
  // and e-mail callbacks from the options run with it held, so they must not call back into this
  // object.
  std::lock_guard lock(mutex_);
  try {
    return state_->dispatch(request);
  } catch (const std::exception& e) {
    // An exception from a handler becomes a 500 and does not reach the caller. Changes the handler
    // made before it threw are not undone.
    state_->log(std::string("internal error on a ") + request.method + " request: " + e.what());
    return HttpResponse::error(500, "INTERNAL_ERROR", "Internal error");
  }
}

}  // namespace tovrin::devbackend
