#pragma once

#include "http_message.h"

#include <optional>
#include <string>
#include <vector>

namespace tovrin::devbackend {

// The fixed content of the development backend: plans, servers, banners and the remote
// configuration. Nothing here changes while it runs.

// The languages the backend writes its texts in.
enum class Language { english, russian };

// The language of a request: the best-weighted English or Russian entry of its Accept-Language
// header, else `fallback` (the header is absent, or names neither).
Language requestLanguage(const std::optional<std::string>& acceptLanguage, Language fallback);
// "ru…" is Russian, anything else English.
Language languageNamed(const std::string& name);

struct DevPlan {
  std::string id;
  const char* nameEn = "";
  const char* nameRu = "";
  int durationDays = 0;
  std::string currency;
  long priceMinor = 0;
  long compareAtPriceMinor = 0;
  int discountPercent = 0;
  int deviceLimit = 0;
};

const std::vector<DevPlan>& devPlans();
const DevPlan* findDevPlan(const std::string& id);
// The name of a paid plan, or of the trial's plan (`kTrialPlanId`); the id itself when unknown.
std::string planName(const std::string& planId, Language language);
Json planAdvantages(Language language);
inline constexpr const char* kTrialPlanId = "plan-trial";

// The catalog, every server pointing at `tunnelHost` on its own port: `ports` in order, then
// consecutive ones from `firstPort` for the servers left.
Json serverCatalog(const std::string& tunnelHost, const std::vector<int>& ports, int firstPort);
int catalogServerCount();
// The names the development certificate carries: the API host, every catalog server's TLS name
// and 127.0.0.1.
std::string developmentAltNames(const std::string& apiHost);
// The domain of the servers' TLS names.
inline constexpr const char* kServerDomain = "tovrin-dev.test";

Json banners(Language language, bool signedIn);

// `origin` hosts the legal documents and the download page.
Json remoteConfig(const std::string& latestVersion, bool forceUpdate, const std::string& origin,
                  const std::string& platform);

}  // namespace tovrin::devbackend
