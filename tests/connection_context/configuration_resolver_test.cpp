/*
 * Follows a server's address text on its way to tunnel settings: parsing, name lookup and the
 * merging of routing rules. ServerEndpointParser splits the text into host and port,
 * ServerEndpointAddressResolver turns host names into addresses, and LocalVpnConfigurationResolver
 * combines settings, the selected server and the catalog into routes and bypass rules. FakeDns
 * answers the lookups and a ManualClock moves only when a test advances it, so cache age and
 * lookup limits can be checked to the exact tick. The last test runs the whole path through
 * resolveWithEndpointResolution.
 */
#include "data/services/local_vpn_configuration_resolver.h"
#include "data/services/server_endpoint_address_resolver.h"
#include "data/services/server_endpoint_parser.h"

#include "common/async/task.h"
#include "corvel/models/platform_exception.h"
#include "data/datasources/native_sources/vpn_data_source_impl.h"
#include "common/utils/split_tunneling_utils.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using model::LocalVpnSettings;
using model::RoutingMode;
using model::Server;

TEST(ServerEndpointParserTest, SplitsHostAndPort) {
  struct Case {
    const char* text;
    std::optional<ServerEndpoint> expected;
  };
  const std::vector<Case> cases = {
      {"https://Edge.Example.com:8443/path?q=1", ServerEndpoint{"edge.example.com", 8443}},
      {"https://[2001:db8::1]/x", ServerEndpoint{"2001:db8::1", 443}},
      {"tcp://user:pw@Host.Example:70000/p", ServerEndpoint{"host.example", 70000}},
      {"tcp://host.example:0", ServerEndpoint{"host.example", 443}},
      {"[2001:db8::1]:0", ServerEndpoint{"2001:db8::1", 443}},
      {" [2001:db8::1] : 8443 ", ServerEndpoint{"2001:db8::1", 8443}},
      {"2001:db8::1", ServerEndpoint{"2001:db8::1", 443}},
      {"203.0.113.5", ServerEndpoint{"203.0.113.5", 443}},
      {"203.0.113.5:8443", ServerEndpoint{"203.0.113.5", 8443}},
      {"host.example:abc", ServerEndpoint{"host.example", 443}},
      {"Host.Example:70000", ServerEndpoint{"Host.Example", 70000}},
      {"not:an:address", ServerEndpoint{"not:an:address", 443}},
      {"plain-host", ServerEndpoint{"plain-host", 443}},
      {"   ", std::nullopt},
      {"https://", std::nullopt},
      {"https://:8443/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerEndpointParser::parse(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(ServerEndpointParserTest, TheTunnelConfigurationRefusesPortsAbove65535) {
  const auto build = [](const char* address) {
    return VpnDataSourceImpl::buildConfiguration(Server{.ipAddress = address}, {}, {});
  };
  EXPECT_EQ(build("edge.example.com:65535").endpoint.addresses, QStringList{"edge.example.com:65535"});
  // The parser lets such ports through, so the range is enforced when the configuration is built.
  // 65535 is still accepted and 65536 is refused, and the form of the address (bare, bracketed or
  // URL) makes no difference.
  for (const char* address : {"edge.example.com:70000", "[2001:db8::1]:65536", "https://edge.example.com:99999"}) {
    try {
      build(address);
      // Reached only when build() did not throw; without this line an accepted port would go
      // unnoticed.
      ADD_FAILURE() << address;
    } catch (const PlatformException& e) {
      EXPECT_EQ(e.code(), "invalid_endpoint_port") << address;
    }
  }
}

TEST(ServerEndpointParserTest, ServerEndpointsAndIpLiterals) {
  const Server server{.ipAddress = "203.0.113.5:443", .domain = "203.0.113.5"};
  // With the default port filled in, the domain is the same endpoint as the address, so the list
  // holds it once.
  EXPECT_EQ(ServerEndpointParser::parseServer(server), (QList<ServerEndpoint>{{"203.0.113.5", 443}}));
  const Server two{.ipAddress = "203.0.113.5:8443", .domain = "edge.example.com"};
  // The domain gets the default 443 and does not take over 8443 from the address. The address
  // comes first.
  EXPECT_EQ(ServerEndpointParser::parseServer(two),
            (QList<ServerEndpoint>{{"203.0.113.5", 8443}, {"edge.example.com", 443}}));
  EXPECT_TRUE(ServerEndpointParser::parseServer(Server{.ipAddress = " ", .domain = ""}).isEmpty());

  for (const char* ip : {"203.0.113.5", "2001:db8::1", "::1", "::ffff:1.2.3.4"}) {
    EXPECT_TRUE(ServerEndpointParser::isIpLiteral(ip)) << ip;
  }
  // An address with a zone such as "%eth0" does not count as a literal here.
  for (const char* other : {"edge.example.com", "fe80::1%eth0", "1.2.3.4.5", ""}) {
    EXPECT_FALSE(ServerEndpointParser::isIpLiteral(other)) << other;
  }
}

// Scripted name resolution: answers at once, fails, or never answers.
struct FakeDns {
  std::map<QString, QList<QHostAddress>> answers;
  std::set<QString> failing;
  std::set<QString> silent;
  // Calls per host, failed ones included, which is how the tests tell a cached answer from a new
  // lookup.
  std::map<QString, int> lookups;
  std::vector<Completer<QList<QHostAddress>>> neverAnswered;

  ServerEndpointAddressResolver::Lookup lookup() {
    return [this](QString host) { return lookUp(this, std::move(host)); };
  }
  // Static, with the fake passed as a pointer, so the coroutine frame holds its own copies of both
  // arguments. A coroutine lambda would read its captures from the closure, which may be gone by
  // the time it resumes.
  static QCoro::Task<QList<QHostAddress>> lookUp(FakeDns* dns, QString host) {
    ++dns->lookups[host];
    if (dns->failing.count(host)) throw std::runtime_error("NXDOMAIN");
    if (dns->silent.count(host)) {
      // Stored before the wait begins, so that a test can still answer this lookup later.
      dns->neverAnswered.emplace_back();
      co_return co_await dns->neverAnswered.back().future();
    }
    co_return QList<QHostAddress>(dns->answers[host]);
  }
};

class AddressResolverTest : public ::testing::Test {
 protected:
  testing::ManualClock clock;
  FakeDns dns;
  // Declared after dns and clock because its initializer uses both; members are built in
  // declaration order.
  ServerEndpointAddressResolver resolver{dns.lookup(), clock, clock};

  Future<ResolvedEndpointAddresses> resolve(QStringList hosts) { return toFuture(resolver.resolveHosts(hosts)); }
};

TEST_F(AddressResolverTest, CachesFor300sCountedFromTheLookup) {
  dns.answers["edge.example.com"] = {QHostAddress("203.0.113.7"), QHostAddress("2001:db8::7"),
                                     QHostAddress("203.0.113.7")};
  // Trimming and lowercasing turn the first two entries into one host and the blank ones are
  // dropped, so a single lookup is made. The address that DNS repeats is also kept only once.
  auto first = resolve({" Edge.Example.com ", "edge.example.COM", "", "  "});
  ASSERT_TRUE(first.isReady());
  const ResolvedEndpointAddresses expected{
      {"edge.example.com", {QHostAddress("203.0.113.7"), QHostAddress("2001:db8::7")}}};
  EXPECT_EQ(first.get(), expected);
  EXPECT_EQ(dns.lookups["edge.example.com"], 1);

  clock.advance(299s);
  EXPECT_EQ(resolve({"edge.example.com"}).get(), expected);
  EXPECT_EQ(dns.lookups["edge.example.com"], 1);

  // The entry is now exactly 300s old and no longer valid: 299s still used the cache, one second
  // more looks the host up again. The read at 299s did not extend its life.
  clock.advance(1s);
  dns.answers["edge.example.com"] = {QHostAddress("203.0.113.8")};
  EXPECT_EQ(resolve({"edge.example.com"}).get().value("edge.example.com"), QList<QHostAddress>{QHostAddress("203.0.113.8")});
  EXPECT_EQ(dns.lookups["edge.example.com"], 2);

  EXPECT_TRUE(resolve({}).get().isEmpty());
}

TEST_F(AddressResolverTest, LookupsAreBoundedTo350msAndFailuresAreNotRemembered) {
  dns.answers["fast.example"] = {QHostAddress("198.51.100.1")};
  dns.silent.insert("slow.example");
  dns.failing.insert("gone.example");
  dns.answers["empty.example"] = {};

  // One silent host must not hold back the others for longer than the limit. At 350ms the result
  // is delivered with only the host that has addresses; the silent, failed and empty ones have no
  // key in it.
  auto result = resolve({"slow.example", "fast.example", "gone.example", "empty.example"});
  clock.advance(349ms);
  EXPECT_FALSE(result.isReady());
  clock.advance(1ms);
  ASSERT_TRUE(result.isReady());
  EXPECT_EQ(result.get().keys(), QStringList{"fast.example"});

  // The slow answer arriving later changes nothing and is not cached.
  dns.neverAnswered.front().complete({QHostAddress("198.51.100.9")});
  // Only the lookup counts matter here, so the result is dropped. Timeouts and failures are asked
  // again, while the two answered hosts come from the cache.
  resolve({"slow.example", "gone.example", "empty.example", "fast.example"});
  EXPECT_EQ(dns.lookups["slow.example"], 2);
  EXPECT_EQ(dns.lookups["gone.example"], 2);
  EXPECT_EQ(dns.lookups["empty.example"], 1);  // an empty answer is an answer
  EXPECT_EQ(dns.lookups["fast.example"], 1);
  // Runs out the limit of the second resolve, which is still waiting for slow.example.
  clock.advance(350ms);
  // Let the abandoned lookups end so nothing is left suspended.
  for (auto& c : dns.neverAnswered) c.complete({});
}

Server managedServer(std::int64_t id, QString ip, QString domain) {
  return Server{.id = id, .remoteId = QStringLiteral("m%1").arg(id), .ipAddress = std::move(ip),
                .domain = std::move(domain), .managed = true};
}

// The values overlap on purpose with the server profile used below: "shared.example" and
// "vpn.example" appear in both, and the blank rule must vanish in the merge.
LocalVpnSettings settings(RoutingMode mode, QStringList excluded = {"192.168.0.0/16"}) {
  LocalVpnSettings s;
  s.routingDefaultMode = mode;
  s.bypassRules = {"ru", "shared.example"};
  s.vpnRules = {"vpn.example", " "};
  s.excludedRoutes = std::move(excluded);
  s.perAppMode = model::AndroidPerAppMode::allowSelectedRivu;
  s.allowedPackages = {"a"};
  return s;
}

TEST(ConfigurationMergeTest, ManagedEndpointsBecomeExcludedRoutesAndBypassHosts) {
  Server server = managedServer(1, "203.0.113.5:8443", "Edge.Example.com");
  server.routingProfile = {.id = 4, .name = "Work", .defaultMode = RoutingMode::bypass,
                           .bypassRules = {"shared.example", "corp.example"}, .vpnRules = {"vpn.example", "x.example"}};
  server.excludedRoutes = {"10.0.0.0/8"};
  const ResolvedEndpointAddresses resolved{
      {"edge.example.com", {QHostAddress("198.51.100.7"), QHostAddress("2001:db8::7")}}};

  // The profile keeps its id and name, but the default mode comes from the settings, so the
  // profile's own bypass mode gives way to vpn.
  const auto vpn = LocalVpnConfigurationResolver::resolve(settings(RoutingMode::vpn), resolved, server, {});
  EXPECT_EQ(vpn.routingProfile.id, 4);
  EXPECT_EQ(vpn.routingProfile.name, "Work");
  EXPECT_EQ(vpn.routingProfile.defaultMode, RoutingMode::vpn);
  // Profile rules come first, then settings rules not yet present, then the managed host in its
  // original spelling. The resolved map is keyed in lower case, yet its addresses are still found
  // for "Edge.Example.com".
  EXPECT_EQ(vpn.routingProfile.bypassRules,
            (QStringList{"shared.example", "corp.example", "ru", "Edge.Example.com"}));
  EXPECT_EQ(vpn.routingProfile.vpnRules, (QStringList{"vpn.example", "x.example"}));
  // The order is server routes, settings routes, the literal address without its port, then the
  // resolved addresses. A single IPv4 host is written as /32 and an IPv6 host as /128.
  EXPECT_EQ(vpn.excludedRoutes,
            (QStringList{"10.0.0.0/8", "192.168.0.0/16", "203.0.113.5/32", "198.51.100.7/32", "2001:db8::7/128"}));
  EXPECT_EQ(vpn.perAppSplitConfig, settings(RoutingMode::vpn).perAppSplitConfig());

  // Bypass mode: only the profile's and the settings' bypass rules; the endpoint routes stay.
  const auto bypass = LocalVpnConfigurationResolver::resolve(settings(RoutingMode::bypass), resolved, server, {});
  EXPECT_EQ(bypass.routingProfile.bypassRules, (QStringList{"shared.example", "corp.example", "ru"}));
  EXPECT_EQ(bypass.routingProfile.defaultMode, RoutingMode::bypass);
  EXPECT_EQ(bypass.excludedRoutes, vpn.excludedRoutes);
}

TEST(ConfigurationMergeTest, WithoutExcludedRoutesTheDefaultsComeBeforeEndpointRoutes) {
  const Server server = managedServer(1, "[2001:db8::5]:443", "2001:db8::5");
  const auto c = LocalVpnConfigurationResolver::resolve(settings(RoutingMode::vpn, {}), {}, server, {});
  // Address and domain are the same IPv6 literal, so one /128 route is added. With no excluded
  // routes in the settings or the server, the defaults take their place.
  EXPECT_EQ(c.excludedRoutes, SplitTunnelingUtils::defaultExcludedRoutes() + QStringList{"2001:db8::5/128"});
}

TEST(ConfigurationMergeTest, OnlyManagedServersContributeOnePerId) {
  const Server local{.id = 50, .ipAddress = "192.0.2.50", .domain = "local.example"};
  const QList<Server> catalog = {managedServer(1, "192.0.2.1", ""), local, managedServer(2, "192.0.2.2", ""),
                                 managedServer(1, "192.0.2.11", "")};
  const auto managed = LocalVpnConfigurationResolver::managedServers(local, catalog);
  ASSERT_EQ(managed.size(), 2);
  EXPECT_EQ(managed[0].ipAddress, "192.0.2.11");  // replaced in its place
  EXPECT_EQ(managed[1].ipAddress, "192.0.2.2");

  const auto c = LocalVpnConfigurationResolver::resolve(settings(RoutingMode::vpn, {"10.0.0.0/8"}), {}, local, catalog);
  EXPECT_EQ(c.excludedRoutes, (QStringList{"10.0.0.0/8", "192.0.2.11/32", "192.0.2.2/32"}));
  EXPECT_FALSE(c.routingProfile.bypassRules.contains("local.example"));
}

TEST(ConfigurationMergeTest, EndToEndLooksUpEachManagedHostOnce) {
  testing::ManualClock clock;
  FakeDns dns;
  dns.answers["edge.example.com"] = {QHostAddress("198.51.100.7")};
  ServerEndpointAddressResolver resolver(dns.lookup(), clock, clock);
  const Server selected = managedServer(1, "203.0.113.5", "Edge.Example.com");
  // Server 2 names the selected server's host with other case and a trailing space, so both must
  // share one lookup.
  const QList<Server> catalog = {managedServer(2, "edge.example.com ", ""), managedServer(3, "203.0.113.6", "")};

  auto config = toFuture(LocalVpnConfigurationResolver::resolveWithEndpointResolution(
      resolver, settings(RoutingMode::vpn, {"10.0.0.0/8"}), selected, catalog));
  ASSERT_TRUE(config.isReady());
  EXPECT_EQ(dns.lookups.size(), 1u);
  EXPECT_EQ(dns.lookups["edge.example.com"], 1);
  EXPECT_EQ(config.get().excludedRoutes,
            (QStringList{"10.0.0.0/8", "203.0.113.5/32", "198.51.100.7/32", "203.0.113.6/32"}));
  // Duplicate rules are compared by exact spelling, so both spellings of the host stay, the second
  // one trimmed.
  EXPECT_EQ(config.get().routingProfile.bypassRules,
            (QStringList{"ru", "shared.example", "Edge.Example.com", "edge.example.com"}));
}

}  // namespace
}  // namespace tovrin
