// The remote configuration over the assembled program: every screen reads it through the
// process's one service, over one API client.
#include "road.h"

#include <set>

namespace tovrin::roads {
namespace {

// The client ports of the configuration reads that reached the service after the first `skip`.
std::vector<int> configurationConnections(Service& service, std::size_t skip) {
  const std::string path = std::string(devbackend::DevBackend::kApiPrefix) + "/config";
  std::vector<int> ports;
  std::size_t seen = 0;
  for (const devbackend::HttpRequest& request : service.requests()) {
    if (request.method != "GET" || request.path != path) continue;
    if (seen++ >= skip) ports.push_back(request.remotePort);
  }
  return ports;
}

// A configuration read from `open`'s page: the next request to the route, fully answered.
void readConfigurationFrom(Program& run, Service& service, const std::function<void()>& open) {
  const std::size_t before = service.count("GET", "/config");
  open();
  ASSERT_TRUE(run.waitUntil([&] { return service.count("GET", "/config") > before && service.quiet(); }));
}

// A service of its own per screen made a client, and so a connection, per read: the reads of the
// information page and of the support chat, one after the other, now go over one connection.
TEST(ConfigurationRoads, ScreensReadTheConfigurationThroughOneClient) {
  Service service;
  Computer computer(service);
  Program run(computer);
  ASSERT_TRUE(run.startAtHomeAsGuest(QStringLiteral("Ada Lovelace")));
  ASSERT_TRUE(run.click(QStringLiteral("vpn-home-profile-button")));
  ASSERT_TRUE(run.waitFor(QStringLiteral("profile-screen")));
  ASSERT_TRUE(run.waitUntil([&] { return service.quiet(); }));
  const std::size_t earlier = service.count("GET", "/config");

  for (int i = 0; i < 2; ++i) {
    readConfigurationFrom(run, service, [&] {
      ASSERT_TRUE(run.click(QStringLiteral("profile-info-tile")));
      ASSERT_TRUE(run.waitFor(QStringLiteral("info-links-screen")));
    });
    ASSERT_TRUE(run.waitFor(QStringLiteral("info-document-0")));
    ASSERT_TRUE(run.click(QStringLiteral("info-back")));
    ASSERT_TRUE(run.waitGone(QStringLiteral("info-links-screen")));
  }
  readConfigurationFrom(run, service, [&] {
    ASSERT_TRUE(run.click(QStringLiteral("profile-support-tile")));
    ASSERT_TRUE(run.waitFor(QStringLiteral("support-diagnostics-screen")));
    ASSERT_TRUE(run.click(QStringLiteral("support-contact-button")));
    ASSERT_TRUE(run.waitUntil([&] { return !run.browser().launched.isEmpty(); }));
  });

  const std::vector<int> ports = configurationConnections(service, earlier);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_NE(ports.front(), 0);
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u)
      << "the configuration reads came over " << std::set<int>(ports.begin(), ports.end()).size() << " connections";
}

}  // namespace
}  // namespace tovrin::roads
