/*
 * Holds the fixed data of the development backend and turns it into the JSON that its replies
 * carry: plans, plan advantages, servers, banners and the remote configuration. The tables are
 * constant, so each result depends just on the arguments, and repeated calls give equal values.
 * requestLanguage reduces an Accept-Language header to one of two languages, the same type that
 * the functions with translated texts take. The server table is shared by catalogServerCount and
 * serverCatalog, and its slugs form the TLS names that the wildcard in developmentAltNames has to
 * cover.
 */
#include "dev_catalog.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <sstream>

namespace tovrin::devbackend {

namespace {

// One row of the table below. The text members are plain pointers to string literals, which lets
// the whole table be constexpr.
struct CatalogServer {
  const char* id;    // the service's server ids are ULIDs
  const char* slug;  // the first label of the server's TLS name
  const char* name;
  const char* countryCode;
  const char* country;
  const char* city;
  // Two regional indicator code points that spell the country code, so a changed countryCode needs
  // a changed flag.
  const char* flag;
  // A fraction from 0 to 1; serverCatalog scales it into the percentage fields.
  double loadScore;
  // Written by hand, not computed from loadScore, so the two have to be changed together.
  const char* loadLevel;
  // When false, serverCatalog sends null for the score and the percentages, whatever loadScore
  // holds.
  bool available;
};

// Several countries, one of them busy and one down, so that the list and smart connect have
// something to choose between.
constexpr CatalogServer kServers[] = {
    {"01HZ0DEV0SRV00000000000001", "nl-1", "Amsterdam 1", "NL", "Netherlands", "Amsterdam", "\U0001F1F3\U0001F1F1", 0.18, "green", true},
    {"01HZ0DEV0SRV00000000000002", "nl-2", "Amsterdam 2", "NL", "Netherlands", "Amsterdam", "\U0001F1F3\U0001F1F1", 0.42, "green", true},
    {"01HZ0DEV0SRV00000000000003", "de-1", "Frankfurt", "DE", "Germany", "Frankfurt", "\U0001F1E9\U0001F1EA", 0.35, "green", true},
    {"01HZ0DEV0SRV00000000000004", "fi-1", "Helsinki", "FI", "Finland", "Helsinki", "\U0001F1EB\U0001F1EE", 0.71, "yellow", true},
    {"01HZ0DEV0SRV00000000000005", "us-1", "New York", "US", "United States", "New York", "\U0001F1FA\U0001F1F8", 0.55, "green", true},
    {"01HZ0DEV0SRV00000000000006", "jp-1", "Tokyo", "JP", "Japan", "Tokyo", "\U0001F1EF\U0001F1F5", 0.93, "red", true},
    {"01HZ0DEV0SRV00000000000007", "tr-1", "Istanbul", "TR", "Turkey", "Istanbul", "\U0001F1F9\U0001F1F7", 0.0, "unknown", false},
};

const char* const kShieldIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"#60A5FA\" "
    "d=\"M12 2 4 5v6c0 5 3.4 9.7 8 11 4.6-1.3 8-6 8-11V5z\"/></svg>";
const char* const kBoltIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"#FBBF24\" "
    "d=\"M13 2 3 14h7l-1 8 10-12h-7z\"/></svg>";

}  // namespace

// Compares just the first two letters, ignoring case: "RU" and "ru-RU" give Russian, while
// anything else, the empty string included, gives English.
Language languageNamed(const std::string& name) {
  return strncasecmp(name.c_str(), "ru", 2) == 0 ? Language::russian : Language::english;
}

// Picks the supported language with the highest weight. For "de, ru;q=0.8, en;q=0.9", "de" is
// passed over, Russian leads with 0.8, and English then replaces it with 0.9.
Language requestLanguage(const std::optional<std::string>& acceptLanguage, Language fallback) {
  if (!acceptLanguage) return fallback;
  // Entries "tag;q=weight" separated by commas; the first of the best weight wins.
  std::optional<Language> best;
  // Starting at 0 with a strict comparison below means that an entry with q=0 is never chosen and
  // that a tie keeps the earlier entry.
  double bestWeight = 0;
  std::stringstream entries(*acceptLanguage);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    const auto semicolon = entry.find(';');
    std::string tag = entry.substr(0, semicolon);
    // Entries after a comma usually begin with a space, which would spoil the tag comparison. The
    // lambda takes unsigned char because std::isspace is undefined for negative values.
    tag.erase(std::remove_if(tag.begin(), tag.end(), [](unsigned char c) { return std::isspace(c); }), tag.end());
    double weight = 1;
    // The search begins at the semicolon, so a "q=" inside the tag is not taken for a weight.
    // Without a semicolon it begins at the end of the entry, finds nothing and leaves the weight
    // at 1.
    if (const auto q = entry.find("q=", semicolon == std::string::npos ? entry.size() : semicolon);
        q != std::string::npos) {
      // On text that is not a number, from_chars leaves its target untouched, so a malformed
      // weight counts as 1.
      std::from_chars(entry.data() + q + 2, entry.data() + entry.size(), weight);
    }
    const std::string primary = tag.substr(0, tag.find('-'));
    // Compares the whole primary subtag, so "en-GB" counts as "en" but "rus" is ignored.
    // languageNamed alone would take "rus" for Russian.
    const bool known = strcasecmp(primary.c_str(), "ru") == 0 || strcasecmp(primary.c_str(), "en") == 0;
    if (known && weight > bestWeight) {
      best = languageNamed(primary);
      bestWeight = weight;
    }
  }
  return best.value_or(fallback);
}

// Built once, on the first call, and never changed, so pointers to its elements stay valid. The
// amounts depend on each other: 89700 is 3 x 29900 and 358800 is 12 x 29900, while 79900 and
// 249900 lie about 11 and 30 percent below them.
const std::vector<DevPlan>& devPlans() {
  static const std::vector<DevPlan> plans = {
      {"plan-month", "Basic", "Базовый", 30, "RUB", 29900, 29900, 0, 5},
      {"plan-quarter", "Popular", "Популярный", 90, "RUB", 79900, 89700, 11, 5},
      {"plan-year", "Best value", "Выгодный", 365, "RUB", 249900, 358800, 30, 5},
  };
  return plans;
}

// The result points into the list of devPlans, so the caller must not free it; an unknown id gives
// null.
const DevPlan* findDevPlan(const std::string& id) {
  for (const auto& plan : devPlans()) {
    if (plan.id == id) return &plan;
  }
  return nullptr;
}

std::string planName(const std::string& planId, Language language) {
  const bool russian = language == Language::russian;
  // The trial has its own name here and is handled before the plan list is searched.
  if (planId == kTrialPlanId) return russian ? "Пробный период" : "Trial";
  const DevPlan* plan = findDevPlan(planId);
  // An unknown id is returned as its own name, so the caller always gets a text to show.
  if (!plan) return planId;
  return russian ? plan->nameRu : plan->nameEn;
}

Json planAdvantages(Language language) {
  const bool russian = language == Language::russian;
  Json list = Json::array();
  list.push_back({{"id", "speed"},
                  {"title", russian ? "Без ограничений скорости" : "No speed limits"},
                  {"subtitle", russian ? "Полная скорость на каждом сервере" : "Full bandwidth on every server"},
                  {"icon_svg", kBoltIcon},
                  {"background_color", "#1E3A8A"},
                  {"text_color", "#F8FAFC"}});
  list.push_back({{"id", "devices"},
                  {"title", russian ? "До 5 устройств" : "Up to 5 devices"},
                  {"subtitle", russian ? "Один аккаунт на всю семью" : "One account for the whole family"},
                  {"icon_svg", kShieldIcon},
                  {"background_color", "#1F2937"},
                  {"text_color", nullptr}});
  return list;
}

// Builds a subjectAltName value in OpenSSL's syntax. A wildcard covers exactly one label, so
// "nl-1" under the server domain matches, but a slug containing a dot would not.
std::string developmentAltNames(const std::string& apiHost) {
  return "DNS:" + apiHost + ",DNS:*." + kServerDomain + ",IP:127.0.0.1";
}

int catalogServerCount() { return static_cast<int>(std::size(kServers)); }

Json serverCatalog(const std::string& tunnelHost, const std::vector<int>& ports, int firstPort) {
  Json servers = Json::array();
  std::size_t index = 0;
  for (const auto& server : kServers) {
    // Ports missing from the list are filled by table position, not from firstPort itself: with
    // two ports given and firstPort 20443, the third server gets 20445.
    const int port = index < ports.size() ? ports[index] : firstPort + static_cast<int>(index);
    ++index;
    const std::string address = tunnelHost + ":" + std::to_string(port);
    const std::string id = server.id;
    const std::string tlsName = std::string(server.slug) + "." + kServerDomain;
    Json entry = Json::object();
    entry["id"] = id;
    entry["name"] = server.name;
    entry["hostname"] = tlsName;
    entry["address"] = address;
    entry["username"] = "dev";
    entry["password"] = std::string("dev-") + server.slug;
    entry["upstream_protocol"] = "http2";
    entry["dns_servers"] = Json::array({"1.1.1.1", "8.8.8.8"});
    entry["is_available"] = server.available;
    entry["availability_message"] = server.available ? Json(nullptr) : Json("Maintenance until tomorrow");
    entry["availability_checked_at"] = nullptr;
    // Null keeps a server that is down from looking idle with a load of 0. Both branches are
    // wrapped in Json because a conditional expression needs a common type.
    entry["load_score"] = server.available ? Json(server.loadScore) : Json(nullptr);
    entry["load_level"] = server.loadLevel;
    // The three percentages are derived from the one score: 0.18 gives about 14.4 for CPU, 10.8
    // for memory and 18 for network.
    entry["load_cpu_pct"] = server.available ? Json(server.loadScore * 80) : Json(nullptr);
    entry["load_ram_pct"] = server.available ? Json(server.loadScore * 60) : Json(nullptr);
    entry["load_network_pct"] = server.available ? Json(server.loadScore * 100) : Json(nullptr);
    entry["load_sampled_at"] = nullptr;
    entry["server_type"] = "quillon";
    entry["routing_default_mode"] = "vpn";
    entry["bypass_rules"] = Json::array();
    entry["vpn_rules"] = Json::array();
    entry["excluded_routes"] = Json::array();
    // Repeats the address and TLS name of the entry, so both places have to stay in step. The
    // outer braces are the array's, the next ones the single profile object's.
    entry["connection_profiles"] =
        Json::array({{{"id", "primary"}, {"protocol", "http2"}, {"address", address}, {"tls_name", tlsName}}});
    entry["country"] = {{"code", server.countryCode},
                        {"name", server.country},
                        {"city", server.city},
                        {"flag", server.flag},
                        {"display", std::string(server.country) + ", " + server.city}};
    servers.push_back(std::move(entry));
  }
  return servers;
}

Json banners(Language language, bool signedIn) {
  const bool russian = language == Language::russian;
  Json list = Json::array();
  list.push_back({{"id", 1},
                  {"title", russian ? "Добро пожаловать в Tovrin" : "Welcome to Tovrin"},
                  {"subtitle", russian ? "Это баннер локального сервера разработки" : "A banner of the local development backend"},
                  {"icon_svg", kShieldIcon},
                  {"background_color", "#1F2937"},
                  {"text_color", "#F8FAFC"},
                  {"link_url", nullptr},
                  {"open_in_webview", true},
                  {"is_advertising", false}});
  // The 30% repeats the yearly plan's discount in devPlans as plain text, so it has to be edited
  // along with the prices.
  list.push_back({{"id", 2},
                  {"title", russian ? "Скидка 30% на год" : "30% off the yearly plan"},
                  {"subtitle", russian ? "Рекламный баннер" : "An advertising banner"},
                  {"icon_svg", kBoltIcon},
                  {"background_color", "#7C2D12"},
                  {"text_color", nullptr},
                  {"link_url", "tovrinvpn://profile"},
                  {"open_in_webview", false},
                  {"is_advertising", true}});
  // Appended last, so the first two banners keep their ids and positions whether or not the user
  // is signed in.
  if (signedIn) {
    list.push_back({{"id", 3},
                    {"title", russian ? "Пригласите друга" : "Invite a friend"},
                    {"subtitle", russian ? "7 дней каждому" : "7 days for each of you"},
                    {"icon_svg", nullptr},
                    {"background_color", "#064E3B"},
                    {"text_color", nullptr},
                    {"link_url", nullptr},
                    {"open_in_webview", true},
                    {"is_advertising", false}});
  }
  return list;
}

// The origin is put in front of each local path as it stands, so it needs a scheme and no trailing
// slash; an empty one leaves bare paths such as "/dev/legal/terms".
Json remoteConfig(const std::string& latestVersion, bool forceUpdate, const std::string& origin,
                  const std::string& platform) {
  Json config = Json::object();
  config["latest_version"] = latestVersion;
  config["force_update"] = forceUpdate;
  config["review_version"] = "";
  config["whats_new_url"] = nullptr;
  config["login_title"] = nullptr;
  config["login_subtitle"] = nullptr;
  config["ios_store_url"] = "";
  config["android_store_url"] = "";
  config["windows_download_url"] = origin + "/dev/download/windows";
  config["macos_download_url"] = "";
  config["telegram_login_enabled"] = true;
  config["google_login_enabled"] = true;
  config["apple_login_enabled"] = false;
  config["email_login_enabled"] = true;
  config["review_free_vpn_enabled"] = false;
  config["review_free_vpn_ip_override_enabled"] = false;
  config["files"] = Json::array({
      {{"id", "privacy_policy"}, {"name", "Privacy policy"}, {"url", origin + "/dev/legal/privacy"}},
      {{"id", "personal_data_consent"}, {"name", "Consent to personal data processing"},
       {"url", origin + "/dev/legal/consent"}},
      {{"id", "user_agreement"}, {"name", "User agreement"}, {"url", origin + "/dev/legal/terms"}},
  });
  config["subscription_cancel_url"] = nullptr;
  config["subscription_checkout_external_browser_enabled"] = true;
  // Has to be an id from devPlans, or findDevPlan returns null for it.
  config["default_plan_id"] = "plan-quarter";
  config["reachability_probes"] = {{"percent", 0}, {"interval_hours", 6}};
  config["free_daily_active_time_limit_minutes"] = 60;
  // The checks' remote tuning: none, so the client uses its built-in hosts and texts.
  config["diagnostics"] = Json::object();
  // Echoed back unchanged; no other field here depends on it.
  config["platform"] = platform;
  return config;
}

}  // namespace tovrin::devbackend
