// Any JSON as the success or error answer of each backend operation: the first byte chooses the
// record, the rest is the answer body, read as the pipeline reads it (nesting limit, strict
// JSON). A decoder may refuse with FormatError and nothing else. What it reads prints, hashes,
// and (where the record writes itself) writes back and reads again as the same record.
#include "kelvo/kelvo_exception.h"
#include "kelvo/models/access_models.h"
#include "kelvo/models/billing_models.h"
#include "kelvo/models/pairing_models.h"
#include "kelvo/models/promo_models.h"
#include "kelvo/models/remote_config.h"
#include "kelvo/models/server_models.h"
#include "kelvo/models/session_models.h"
#include "kelvo/models/signin_models.h"
#include "kelvo/transport/http_pipeline.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>

using namespace tovrin;
using namespace tovrin::kelvo;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void exercise(const T& record) {
  if constexpr (requires { record.toString(); }) (void)record.toString();
  if constexpr (requires { record.hash(); }) (void)record.hash();
  if constexpr (requires { record.toJson(); T::fromJson(record.toJson()); record == record; }) {
    const T again = T::fromJson(record.toJson());
    check(again == record);
    if constexpr (requires { record.hash(); }) check(again.hash() == record.hash());
  }
}

template <class T>
void decode(const Json& body) {
  exercise(T::fromJson(body));
}

// The answer's object, or an empty one for any other body (operations whose answer is optional).
const Json& objectOf(const Json& body) {
  static const Json empty = Json::object();
  return body.is_object() ? body : empty;
}

void decodeMatch(const Json& body) {
  const Json* data = json::find(objectOf(body), "data");
  const auto match = DevicePairingMatchData::fromJson(data && data->is_object() ? *data : Json::object());
  check(!match.status.isNull());
}

void decodeReachability(const Json& body) { (void)read::trueOnly(json::find(objectOf(body), "accepted")); }

void decodeDiagnosticAcknowledgement(const Json& body) {
  const Json* data = json::find(objectOf(body), "data");
  if (data && data->is_object()) (void)json::stringAt(*data, "report_id");
}

void decodeError(const Json& body) {
  const auto head = ApiErrorEnvelope::readHead(body);
  const auto envelope = ApiErrorEnvelope::fromJson(body);
  // The cheap read and the full read agree on what is readable, and on what it says.
  check(head.has_value() == envelope.has_value());
  if (!envelope) return;
  check(head->code == envelope->error().code() && head->message == envelope->error().message());
  (void)envelope->toString();
  (void)envelope->error().hash();
  const auto again = ApiError::fromJson(envelope->error().toJson());
  check(again && *again == envelope->error());
}

// Every record the operations read, in a fixed order (the seeds' first byte counts on it).
const std::function<void(const Json&)> kDecoders[] = {
    decode<RemoteConfigEnvelope>,
    decode<RemoteConfigData>,
    decode<DeviceLoginEnvelope>,
    decode<MobileSessionEnvelope>,
    decode<LogoutEnvelope>,
    decode<MeProfileEnvelope>,
    decode<MeDevicesEnvelope>,
    decode<DevicePairingCreateEnvelope>,
    decode<DevicePairingStatusEnvelope>,
    decodeMatch,
    decode<SocialAuthEnvelope>,
    decode<EmailAuthCodeEnvelope>,
    decode<EmailAuthVerifyEnvelope>,
    decode<TelegramAuthSessionEnvelope>,
    decode<TelegramAuthCompleteEnvelope>,
    decode<ManagedServersEnvelope>,
    decode<OptimalServerEnvelope>,
    decodeReachability,
    decode<SubscriptionEnvelope>,
    decode<PromoRedeemEnvelope>,
    decode<PromoRedemptionsEnvelope>,
    decode<PaidPlansEnvelope>,
    decode<SubscriptionHistoryEnvelope>,
    decode<CheckoutSessionEnvelope>,
    decode<CheckoutStatusEnvelope>,
    decode<ReactivateEnvelope>,
    decode<ReferralEnvelope>,
    decode<ReferralApplyEnvelope>,
    decode<ReferralMatchEnvelope>,
    decodeDiagnosticAcknowledgement,
    decodeError,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto& decoder = kDecoders[data[0] % std::size(kDecoders)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!json::nestingWithin(text, HttpPipeline::kMaxAnswerNesting)) return 0;
  const auto body = json::tryParse(text);
  if (!body) return 0;
  try {
    decoder(*body);
  } catch (const FormatError&) {
  }
  return 0;
}
