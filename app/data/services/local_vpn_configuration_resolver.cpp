/*
 * Builds the configuration of a VPN start from the server's profile, the device settings and rules
 * derived from the managed servers' endpoints. Managed servers are first merged by id, then their
 * endpoints become host-name bypass rules and single-address routes. The asynchronous entry point
 * looks up the host names before this step, while resolve takes addresses already found; both end
 * in resolveManaged, so they merge by the same rules.
 */
#include "data/services/local_vpn_configuration_resolver.h"

#include "common/utils/split_tunneling_utils.h"
#include "data/services/server_endpoint_parser.h"

#include <QHash>

namespace tovrin {

namespace {

// The first list holds host names for the routing rules, the second single-address routes for the
// tunnel's exclusions. An IP literal feeds just the second; a host name feeds the first and, once
// resolved, the second too.
struct ManagedEndpointRules {
  QStringList managedEndpointBypassRules;
  QStringList managedEndpointExcludedRoutes;
};

void appendResolvedHostRoutes(const ResolvedEndpointAddresses& resolved, const QString& host, QStringList& routes) {
  // Lookup results are keyed by normalised name, so the raw host could miss its entry. A name that
  // cannot be normalised or was not resolved adds no route, and its bypass rule still stands.
  const auto name = ServerEndpointAddressResolver::normalizeHost(host);
  if (!name) return;
  const auto it = resolved.constFind(*name);
  if (it == resolved.constEnd()) return;
  for (const auto& address : *it) {
    if (auto route = LocalVpnConfigurationResolver::hostRoute(address)) routes.append(std::move(*route));
  }
}

ManagedEndpointRules buildManagedEndpointRules(const QList<model::Server>& managed,
                                               const ResolvedEndpointAddresses& resolved) {
  ManagedEndpointRules rules;
  for (const auto& server : managed) {
    for (const auto& endpoint : ServerEndpointParser::parseServer(server)) {
      if (ServerEndpointParser::isIpLiteral(endpoint.host)) {
        // A literal needs no lookup and becomes a route directly.
        if (auto route = LocalVpnConfigurationResolver::hostRoute(QHostAddress(endpoint.host))) {
          rules.managedEndpointExcludedRoutes.append(std::move(*route));
        }
      } else {
        rules.managedEndpointBypassRules.append(endpoint.host);
        appendResolvedHostRoutes(resolved, endpoint.host, rules.managedEndpointExcludedRoutes);
      }
    }
  }
  // Servers may share endpoints, so both lists are normalised once after the loop has gathered
  // them.
  rules.managedEndpointBypassRules = SplitTunnelingUtils::normalizeRules(rules.managedEndpointBypassRules);
  rules.managedEndpointExcludedRoutes = SplitTunnelingUtils::normalizeRules(rules.managedEndpointExcludedRoutes);
  return rules;
}

}  // namespace

std::optional<QString> LocalVpnConfigurationResolver::hostRoute(const QHostAddress& address) {
  switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
      return address.toString() + QStringLiteral("/32");
    case QAbstractSocket::IPv6Protocol: {
      // The scope names an interface of this machine and has no place in a route: "x::y%eth0"
      // gives "x::y/128". The copy is needed because the argument is const.
      QHostAddress unscoped = address;
      unscoped.setScopeId(QString());
      return unscoped.toString() + QStringLiteral("/128");
    }
    default:
      return std::nullopt;
  }
}

QList<model::Server> LocalVpnConfigurationResolver::managedServers(const model::Server& server,
                                                                    const QList<model::Server>& servers) {
  QList<model::Server> managed;
  // Maps an id to its index in the result. Nothing is removed from the list, so the indexes stay
  // valid.
  QHash<std::int64_t, qsizetype> positionById;
  const auto add = [&](const model::Server& s) {
    if (!s.managed) return;
    const auto it = positionById.constFind(s.id);
    if (it != positionById.constEnd()) {
      // With server 5 and a list of 7, 5 the result is 5, 7, where 5 holds the list's value. The
      // order comes from the first sighting, the content from the last.
      managed[*it] = s;
    } else {
      positionById.insert(s.id, managed.size());
      managed.append(s);
    }
  };
  add(server);
  for (const auto& s : servers) add(s);
  return managed;
}

QStringList LocalVpnConfigurationResolver::domainEndpointHosts(const QList<model::Server>& managed) {
  QStringList hosts;
  for (const auto& server : managed) {
    for (const auto& endpoint : ServerEndpointParser::parseServer(server)) {
      if (ServerEndpointParser::isIpLiteral(endpoint.host)) continue;
      auto name = ServerEndpointAddressResolver::normalizeHost(endpoint.host);
      // Compared after normalising, so two spellings that normalise alike cause one lookup. The
      // list keeps the order of first appearance.
      if (name && !hosts.contains(*name)) hosts.append(std::move(*name));
    }
  }
  return hosts;
}

// The settings and servers are taken by value because the coroutine may still need them after the
// caller's own are gone; the resolver is a reference and must outlive the wait.
ScopedTask<model::EffectiveVpnConfiguration> LocalVpnConfigurationResolver::resolveWithEndpointResolution(
    ServerEndpointAddressResolver& addresses, model::LocalVpnSettings settings, model::Server server,
    QList<model::Server> serverCatalog) {
  const auto managed = managedServers(server, serverCatalog);
  // The same merged list supplies the names to look up and the rules built afterwards, so the two
  // cannot disagree.
  const auto resolved = co_await addresses.resolveHosts(domainEndpointHosts(managed));
  co_return resolveManaged(settings, resolved, server, managed);
}

model::EffectiveVpnConfiguration LocalVpnConfigurationResolver::resolve(const model::LocalVpnSettings& settings,
                                                                       const ResolvedEndpointAddresses& resolved,
                                                                       const model::Server& server,
                                                                       const QList<model::Server>& servers) {
  return resolveManaged(settings, resolved, server, managedServers(server, servers));
}

model::EffectiveVpnConfiguration LocalVpnConfigurationResolver::resolveManaged(
    const model::LocalVpnSettings& settings, const ResolvedEndpointAddresses& resolved, const model::Server& server,
    const QList<model::Server>& managed) {
  const auto endpointRules = buildManagedEndpointRules(managed, resolved);
  const model::RoutingMode mode = settings.routingDefaultMode;
  const model::RoutingProfile& profile = server.routingProfile;

  QStringList bypass = profile.bypassRules + settings.bypassRules;
  // Host-name rules for the endpoints are added just when the default mode is vpn; their address
  // routes below are added in every mode.
  if (mode == model::RoutingMode::vpn) bypass += endpointRules.managedEndpointBypassRules;
  const QStringList vpnRules = SplitTunnelingUtils::normalizeRules(profile.vpnRules + settings.vpnRules);

  QStringList excluded = SplitTunnelingUtils::resolveExcludedRoutes(server.excludedRoutes + settings.excludedRoutes);
  // Endpoint routes join after the server's and device's own exclusions have been resolved, and
  // the combined list is then resolved again as one.
  excluded = SplitTunnelingUtils::resolveExcludedRoutes(excluded + endpointRules.managedEndpointExcludedRoutes);

  return model::EffectiveVpnConfiguration{
      profile.copyWith(SplitTunnelingUtils::normalizeRules(bypass), mode, vpnRules),
      std::move(excluded),
      settings.perAppSplitConfig(),
  };
}

}  // namespace tovrin
