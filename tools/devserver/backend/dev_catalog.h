#pragma once

#include "http_message.h"

#include <string>
#include <vector>

namespace tovrin::devbackend {

// The fixed content of the development backend: plans, servers, banners and the remote
// configuration. Nothing here changes while it runs.

struct DevPlan {
  std::string id;
  std::string name;
  int durationDays = 0;
  std::string currency;
  long priceMinor = 0;
  long compareAtPriceMinor = 0;
  int discountPercent = 0;
  int deviceLimit = 0;
};

const std::vector<DevPlan>& devPlans();
const DevPlan* findDevPlan(const std::string& id);
Json planAdvantages();

// The catalog, every server pointing at `tunnelHost` on its own port: `ports` in order, then
// consecutive ones from `firstPort` for the servers left.
Json serverCatalog(const std::string& tunnelHost, const std::vector<int>& ports, int firstPort);
int catalogServerCount();
// The names the development certificate carries: the API host, every catalog server's TLS name
// and 127.0.0.1.
std::string developmentAltNames(const std::string& apiHost);
// The domain of the servers' TLS names.
inline constexpr const char* kServerDomain = "tovrin-dev.test";

// `language` as the client sends it in Accept-Language; Russian texts for "ru…", English otherwise.
Json banners(const std::string& language, bool signedIn);

// `origin` hosts the legal documents.
Json remoteConfig(const std::string& latestVersion, const std::string& origin, const std::string& platform);

}  // namespace tovrin::devbackend
