/*
 * Pins the reading rules for sessions, sign-in, device pairing and the remote config. JSON
 * literals go through parse into fromJson, and the tests check fields, thrown FormatErrors,
 * request bodies written by toJson and the text forms. The rules differ between neighbouring
 * types: the same odd token or missing wrapper may be repaired by one and kept or refused by
 * another, so a reader shared between them would break some of these cases.
 */
#include "kelvo/models/pairing_models.h"
#include "kelvo/models/remote_config.h"

#include <gtest/gtest.h>

using namespace tovrin;
using namespace tovrin::kelvo;

namespace {
Json parse(const std::string& s) { return json::parse(std::string_view(s)); }
}  // namespace

TEST(SessionModels, CredentialsFallbacksAndEnvelopes) {
  // There is no data wrapper here, so the members are read from the top level. The blank token is
  // passed over for access_token, which is trimmed to "at", and an empty session_id counts as
  // none.
  auto creds = MobileSessionEnvelope::fromJson(parse(R"({"token":"  ","access_token":" at ","session_id":""})")).data;
  EXPECT_EQ(creds.token, "at");
  EXPECT_EQ(creds.sessionId, std::nullopt);
  // Neither a data member that is text nor a numeric token throws here; the caller gets an empty
  // token and has to check for it.
  EXPECT_EQ(MobileSessionEnvelope::fromJson(parse(R"({"data":"x","token":5})")).data.token, "");
  // A refresh token alone is not enough: with an empty session id the credentials cannot be
  // refreshed.
  EXPECT_FALSE(MobileSessionCredentials::fromJson(parse(R"({"token":"t","session_id":"","refresh_token":"r"})"))
                   .isRefreshCapable());
  EXPECT_TRUE(MobileSessionCredentials::fromJson(parse(R"({"token":"t","session_id":"s","refresh_token":"r"})"))
                  .isRefreshCapable());
  // An absent session id is left out of the JSON, not written as null.
  EXPECT_EQ(json::dump(MobileSessionCredentials::fromJson(parse(R"({"token":"t","refresh_token":"r"})")).toJson()),
            R"({"token":"t","refresh_token":"r"})");

  // An empty token passes while a missing one throws, so presence is what this envelope demands.
  // The other bad bodies hold an incomplete device, a list for the account, and no data wrapper.
  EXPECT_EQ(DeviceLoginEnvelope::fromJson(parse(R"({"data":{"token":""}})")).data.token, "");
  for (const char* bad : {R"({"data":{}})", R"({"data":{"token":"t","device":{"id":"d","uid":"u","platform":"p"}}})",
                          R"({"data":{"token":"t","account":[]}})", R"({"token":"t"})"}) {
    EXPECT_THROW(DeviceLoginEnvelope::fromJson(parse(bad)), FormatError) << bad;
  }
  const auto login = DeviceLoginEnvelope::fromJson(parse(R"({"data":{"token":" t ","refresh_token":"r"}})")).data;
  // Unlike MobileSessionEnvelope, the device login hands its token on with the spaces intact. The
  // text form must not show it.
  EXPECT_EQ(login.sessionCredentials().token, " t ");
  EXPECT_FALSE(login.toString().contains(" t "));

  // A fraction is cut to 3, but the same count sent as text throws, unlike the loose integers of
  // the remote config.
  EXPECT_EQ(MeProfile::fromJson(parse(R"({"id":"a","status":"active","device_count":3.9})")).deviceCount, 3);
  EXPECT_THROW(MeProfile::fromJson(parse(R"({"id":"a","status":"active","device_count":"3"})")), FormatError);

  for (const char* empty : {R"({})", R"({"data":null})", R"({"data":{}})"}) {
    EXPECT_TRUE(MeDevicesEnvelope::fromJson(parse(empty)).data.items.empty()) << empty;
  }
  // The stray 3 is skipped and the object after it is kept. is_current needs a real boolean, so
  // the text "true" reads as false. An object in place of the list still throws.
  const auto devices = MeDevicesEnvelope::fromJson(parse(R"({"data":{"items":[3,{"uid":"u1","is_current":"true"}]}})"));
  ASSERT_EQ(devices.data.items.size(), 1u);
  EXPECT_EQ(devices.data.items[0].uid, "u1");
  EXPECT_EQ(devices.data.items[0].formFactor, "unknown");
  EXPECT_FALSE(devices.data.items[0].isCurrent);
  EXPECT_THROW(MeDevicesEnvelope::fromJson(parse(R"({"data":{"items":{}}})")), FormatError);

  // Only uid is set, so the rest shows the request's defaults. Unset optionals are written as null
  // here, and since the whole string is compared, the key order counts too.
  DeviceLoginRequest req;
  req.uid = "u";
  EXPECT_EQ(json::dump(req.toJson()),
            R"({"uid":"u","platform":"windows","form_factor":"desktop","model":"","os_version":"","app_version":"",)"
            R"("firebase_uid":null,"intent":null})");
}

TEST(SignInModels, ReadingRules) {
  // The envelope also accepts the fields without a data wrapper. A wait of 29.7 seconds is cut to
  // 29 and an absent one is 0, but text throws.
  const auto code = EmailAuthCodeEnvelope::fromJson(parse(R"({"challenge_id":"c","resend_after_seconds":29.7})")).data;
  EXPECT_EQ(code.challengeId, "c");
  EXPECT_EQ(code.resendAfterSeconds, 29);
  EXPECT_EQ(EmailAuthCodeData::fromJson(Json::object()).resendAfterSeconds, 0);
  EXPECT_THROW(EmailAuthCodeData::fromJson(parse(R"({"resend_after_seconds":"30"})")), FormatError);

  // The token keeps its spaces, while a blank session id becomes none once it is turned into
  // credentials. An empty account object is still an account, with its optional members unset.
  const auto verify = EmailAuthVerifyResponse::fromJson(parse(R"({"token":" t ","session_id":"  ","account":{}})"));
  EXPECT_EQ(verify.token, " t ");
  EXPECT_EQ(verify.sessionCredentials().sessionId, std::nullopt);
  EXPECT_EQ(verify.account->displayName, std::nullopt);
  EXPECT_FALSE(verify.account->displayNamePromptRequired);
  EXPECT_THROW(EmailAuthVerifyResponse::fromJson(parse(R"({"account":{"display_name_prompt_required":"yes"}})")),
               FormatError);
  EXPECT_THROW(SocialAuthResponse::fromJson(parse(R"({"token":"t","account":"x"})")), FormatError);

  // id and status are trimmed. An error given as plain text is dropped without failing the read,
  // and an empty client_token stays an empty string, distinct from none.
  const auto tg = TelegramAuthSessionData::fromJson(
      parse(R"({"id":" s1 ","status":" completed ","error":"boom","client_token":""})"));
  EXPECT_EQ(tg.id, "s1");
  EXPECT_EQ(tg.status, "completed");
  EXPECT_EQ(tg.error.has_value(), false);
  EXPECT_EQ(tg.clientToken, QString(""));
  EXPECT_THROW(TelegramAuthSessionEnvelope::fromJson(parse(R"({"id":"s"})")), FormatError);

  // Here the token is trimmed, unlike in EmailAuthVerifyResponse. Text for telegram_linked and for
  // device is tolerated, but a numeric account id fails the read.
  const auto complete = TelegramAuthCompleteData::fromJson(
      parse(R"({"token":" t ","account":{"telegram_linked":"true"},"device":"skip"})"));
  EXPECT_EQ(complete.token, "t");
  EXPECT_THROW(TelegramAuthCompleteData::fromJson(parse(R"({"account":{"id":5}})")), FormatError);

  // Two conventions for unset values: the social request leaves display_name out, while a verify
  // request with nothing filled in still writes eight keys.
  SocialAuthRequest social;
  social.firebaseIdToken = "f";
  EXPECT_FALSE(social.toJson().contains("display_name"));
  EmailAuthVerifyRequest verifyRequest;
  EXPECT_EQ(verifyRequest.toJson().size(), 8u);
  EXPECT_EQ(json::dump(TelegramAuthWidgetResolveRequest{"r", std::nullopt}.toJson()), R"({"tg_auth_result":"r"})");
}

// A missing data member gives an empty pairing, but one that is present and not an object throws,
// and so does a numeric short_code.
TEST(PairingModels, ReadingRules) {
  const auto created = DevicePairingCreateEnvelope::fromJson(Json::object()).data;
  EXPECT_EQ(created.token, "");
  EXPECT_EQ(created.shortCode, std::nullopt);
  EXPECT_THROW(DevicePairingCreateEnvelope::fromJson(parse(R"({"data":{"short_code":12}})")), FormatError);
  EXPECT_THROW(DevicePairingCreateEnvelope::fromJson(parse(R"({"data":"x"})")), FormatError);

  // An empty answer reads as pending and yields no credentials, so callers must test the optional
  // before using it.
  const auto pending = DevicePairingStatusEnvelope::fromJson(Json::object()).data;
  EXPECT_EQ(pending.status, "pending");
  EXPECT_EQ(pending.sessionCredentials(), std::nullopt);
  // The blank auth_token gives way to token, trimmed to "tk". Approval without either token still
  // yields no credentials.
  const auto approved =
      DevicePairingStatusData::fromJson(parse(R"({"status":"approved","auth_token":"  ","token":" tk "})"));
  EXPECT_EQ(approved.sessionCredentials()->token, "tk");
  EXPECT_EQ(DevicePairingStatusData::fromJson(parse(R"({"status":"approved"})")).sessionCredentials(), std::nullopt);

  EXPECT_EQ(DevicePairingMatchData::fromJson(Json::object()).status, "not_found");
  EXPECT_THROW(DevicePairingMatchData::fromJson(parse(R"({"expires_at":5})")), FormatError);
  EXPECT_EQ(json::dump(DevicePairingMatchRequest{1920, 1080, "en-US", std::nullopt}.toJson()),
            R"({"screen_width":1920,"screen_height":1080,"language":"en-US"})");
}

// Links the backend hands out can carry a one-time token: text forms show only that they exist.
TEST(PairingAndSignInModels, TextFormsHideLinksThatMayCarryTokens) {
  const auto created = DevicePairingCreateData::fromJson(
      parse(R"({"token":"t","qr_payload":"q","link_url":"https://x.test/pair?token=secret-link"})"));
  EXPECT_FALSE(created.toString().contains("secret-link"));
  EXPECT_TRUE(created.toString().contains("linkUrl: ***"));
  // An absent link prints null instead of the mask, so a log still tells the two cases apart.
  EXPECT_TRUE(DevicePairingCreateData::fromJson(Json::object()).toString().contains("linkUrl: null"));

  const auto session =
      TelegramAuthSessionData::fromJson(parse(R"({"id":"s","auth_url":"https://t.test/auth?token=secret-auth"})"));
  EXPECT_FALSE(session.toString().contains("secret-auth"));
  EXPECT_TRUE(session.toString().contains("authUrl: ***"));
}

TEST(RemoteConfig, TolerantParsing) {
  // Adds the required latest_version so that each case states only the member it tests. The comma
  // goes in only when there are fields, since a trailing one would make the JSON invalid.
  auto cfg = [](const std::string& fields) {
    return RemoteConfigData::fromJson(parse(R"({"latest_version":"1.0")" + (fields.empty() ? "" : "," + fields) + "}"));
  };
  EXPECT_EQ(RemoteConfigData::fromJson(parse(R"({"latest_version":2})")).latestVersion, "2");
  // Caught by hand because EXPECT_THROW checks the type and not the message. Spaces alone count as
  // missing, and FAIL() covers the case where nothing is thrown.
  try {
    RemoteConfigData::fromJson(parse(R"({"latest_version":"   "})"));
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Missing latest_version in /config response");
  }
  // Text matches words in either case, while numbers count as true when not zero: the number 2 is
  // yes, but the text "2" is no.
  for (const char* yes : {R"("YES")", "1", "true", "2"}) EXPECT_TRUE(cfg(std::string("\"force_update\":") + yes).forceUpdate);
  for (const char* no : {R"("no")", "0", R"("2")", "[]"}) EXPECT_FALSE(cfg(std::string("\"force_update\":") + no).forceUpdate);
  // The two links differ: a number for the Windows one is discarded, while for the iOS one it
  // becomes text.
  EXPECT_EQ(cfg(R"("windows_download_url":5,"ios_store_url":5)").windowsDownloadUrl, "");
  EXPECT_EQ(cfg(R"("ios_store_url":5)").iosStoreUrl, "5");

  // Free daily minutes: absent is none; a number in text is read like the other integers.
  EXPECT_EQ(cfg("").freeDailyActiveTimeLimitMinutes, 0);
  EXPECT_EQ(cfg(R"("free_daily_active_time_limit_minutes":" 45 ")").freeDailyActiveTimeLimitMinutes, 45);
  EXPECT_EQ(cfg(R"("free_daily_active_time_limit_minutes":30.9)").freeDailyActiveTimeLimitMinutes, 30);
  EXPECT_EQ(RemoteConfigData::fromJson(cfg(R"("free_daily_active_time_limit_minutes":45)").toJson())
                .freeDailyActiveTimeLimitMinutes,
            45);

  // Percent is held to 0 through 100: 250 comes down to 100 and the text "-5" is parsed, then
  // raised to 0. An interval of 0 hours gives 6, 500 is capped at 168, and 12.9 is cut to 12.
  auto probes = cfg(R"("reachability_probes":{"percent":250,"interval_hours":0})");
  EXPECT_EQ(probes.reachabilityProbePercent, 100);
  EXPECT_EQ(probes.reachabilityProbeIntervalHours, 6);
  probes = cfg(R"("reachability_probes":{"percent":"-5","interval_hours":500})");
  EXPECT_EQ(probes.reachabilityProbePercent, 0);
  EXPECT_EQ(probes.reachabilityProbeIntervalHours, 168);
  EXPECT_EQ(cfg(R"("reachability_probes":{"interval_hours":12.9})").reachabilityProbeIntervalHours, 12);

  // Entries without a url and entries that are not objects are skipped, leaving one of three. Its
  // name falls back to the id.
  const auto files = cfg(R"("files":[{"id":"tos","url":"https://x/t"},{"id":"a"},7])").files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "tos");

  // Package names are trimmed before duplicates and blanks are removed, so "a", " a " and "" leave
  // one "a". A blank group key and a value that is not a list are dropped; if no group survives,
  // the whole member is none and not an empty list.
  const auto packages = cfg(R"("android_ru_bypass_packages":{"ru":["a"," a ",""]," ":["b"],"x":"c"})");
  ASSERT_TRUE(packages.androidRuBypassPackages);
  ASSERT_EQ(packages.androidRuBypassPackages->size(), 1u);
  EXPECT_EQ(packages.androidRuBypassPackages->at(0).second, QStringList{"a"});
  EXPECT_FALSE(cfg(R"("android_ru_bypass_packages":{"x":"c"})").androidRuBypassPackages);

  // The flat form is accepted, and what toJson writes must read back to the same data.
  const auto flat = RemoteConfigEnvelope::fromJson(parse(R"({"latest_version":"3.1","email_login_enabled":true})"));
  const auto wrapped = RemoteConfigEnvelope::fromJson(flat.toJson());
  EXPECT_EQ(flat.data, wrapped.data);
  EXPECT_TRUE(wrapped.data.emailLoginEnabled);
}
