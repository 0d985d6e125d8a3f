/*
 * Adapts the VPN plug-in to the application's models in both directions. Start and update requests
 * go through buildConfiguration, which checks the port, works out the exclusions and fills the
 * plug-in's configuration, and are then awaited on corvel_. States and query logs come the other
 * way: a listener on a local broadcast triggers the upstream subscription, and each event is
 * converted and sent on, errors included. The callbacks capture this, so the object must stay at
 * its address while they can run.
 */
#include "data/datasources/native_sources/vpn_data_source_impl.h"

#include "common/utils/validation_utils.h"
#include "corvel/models/platform_exception.h"
#include "data/services/server_endpoint_parser.h"

#include <QSet>

namespace tovrin {

namespace {

using corvel::VpnManagerState;
using model::VpnState;

const QString kWildcardPrefix = QStringLiteral("*.");
constexpr int kMaxPort = 65535;

// The endpoint parser keeps any port it is given; the tunnel cannot use one above 65535.
void checkEndpointPort(const QString& address) {
  // An address the parser rejects passes this check; a port of 65535 passes and 65536 throws.
  const auto endpoint = ServerEndpointParser::parse(address);
  if (endpoint && endpoint->port > kMaxPort) {
    throw PlatformException(QStringLiteral("invalid_endpoint_port"),
                            QStringLiteral("The server port %1 is above 65535").arg(endpoint->port));
  }
}

}  // namespace

// Nothing is subscribed upstream here; that happens on demand through onListen. The empty onCancel
// is what leaves the subscription running when the listeners go.
VpnDataSourceImpl::VpnDataSourceImpl(corvel::Corvel& corvel)
    : corvel_(corvel),
      stateStream_(Broadcast<VpnState>::Options{.onListen = [this]() { listenStates(); }, .onCancel = {}}),
      logStream_(Broadcast<model::VpnLog>::Options{.onListen = [this]() { listenLogs(); }, .onCancel = {}}) {}

// Both upstream listens are kept once made, also while nobody listens here.
void VpnDataSourceImpl::listenStates() {
  // onListen can come again after the listeners have left; a second subscription would then send
  // each state twice.
  if (stateSub_.isActive()) return;
  stateSub_ = corvel_.states().listen([this](const VpnManagerState& s) { stateStream_.add(toVpnState(s)); },
                                      [this](std::exception_ptr e) { stateStream_.addError(e); });
}

void VpnDataSourceImpl::listenLogs() {
  if (logSub_.isActive()) return;
  logSub_ = corvel_.queryLogs().listen([this](const corvel::QueryLogRow& row) { logStream_.add(toVpnLog(row)); },
                                       [this](std::exception_ptr e) { logStream_.addError(e); });
}

VpnState VpnDataSourceImpl::toVpnState(VpnManagerState state) {
  switch (state) {
    case VpnManagerState::disconnected: return VpnState::disconnected;
    case VpnManagerState::connecting: return VpnState::connecting;
    case VpnManagerState::connected: return VpnState::connected;
    case VpnManagerState::waitingForRecovery: return VpnState::waitingForRecovery;
    case VpnManagerState::recovering: return VpnState::recovering;
    case VpnManagerState::waitingForNetwork: return VpnState::waitingForNetwork;
  }
  // Reached only for a value outside the named states. As the switch has no default, a compiler
  // can warn when a state is added without a case.
  return VpnState::waitingForNetwork;
}

corvel::AndroidPerAppSplitConfig VpnDataSourceImpl::mapPerAppConfig(const model::AndroidPerAppSplitConfig& config) {
  corvel::AndroidPerAppSplitConfig out;
  switch (config.mode) {
    case model::AndroidPerAppMode::off: out.mode = corvel::AndroidPerAppMode::off; break;
    case model::AndroidPerAppMode::allowSelectedRivu: out.mode = corvel::AndroidPerAppMode::allowSelectedRivu; break;
    // Any mode other than the two above ends up as disallow, and a newly added mode would too.
    default: out.mode = corvel::AndroidPerAppMode::disallowSelectedRivu; break;
  }
  out.allowedPackages = config.allowedPackages;
  out.disallowedPackages = config.disallowedPackages;
  return out;
}

model::VpnLog VpnDataSourceImpl::toVpnLog(const corvel::QueryLogRow& row) {
  model::VpnLog log;
  switch (row.action) {
    case corvel::QueryLogAction::bypass: log.action = model::VpnLogAction::bypass; break;
    case corvel::QueryLogAction::tunnel: log.action = model::VpnLogAction::tunnel; break;
    case corvel::QueryLogAction::reject: log.action = model::VpnLogAction::reject; break;
  }
  // Everything that is not tcp is reported as udp.
  log.protocol = row.protocol == corvel::ConnectionProtocol::tcp ? model::VpnLogProtocol::tcp : model::VpnLogProtocol::udp;
  log.timeStamp = row.timeStamp;  // an instant; shown in local time
  log.source = row.source;
  log.destination = row.destination;
  log.domain = row.domain;
  return log;
}

QStringList VpnDataSourceImpl::exclusionsByMode(const model::RoutingProfile& profile) {
  const QStringList& rules = profile.defaultMode == model::RoutingMode::vpn ? profile.bypassRules : profile.vpnRules;
  QStringList others;
  QSet<QString> seenOthers;
  QStringList domains;
  QSet<QString> seenDomains;
  const auto addDomain = [&](const QString& d) {
    if (!seenDomains.contains(d)) {
      seenDomains.insert(d);
      domains.append(d);
    }
  };
  for (const QString& rule : rules) {
    const std::optional<QString> domain = ValidationUtils::tryParseDomain(rule);
    if (!domain) {
      if (!seenOthers.contains(rule)) {
        seenOthers.insert(rule);
        others.append(rule);
      }
      continue;
    }
    addDomain(*domain);
    // A plain domain also gets its wildcard form, to cover subdomains. A rule that is already a
    // wildcard is left alone, as another prefix would give *.*.test.org, and it does not add the
    // bare domain.
    if (!domain->startsWith(kWildcardPrefix)) addDomain(kWildcardPrefix + *domain);
  }
  for (const QString& d : domains) {
    // Guards against a parsed domain that equals the text of a rule already kept as it was.
    if (!seenOthers.contains(d)) others.append(d);
  }
  return others;
}

corvel::Configuration VpnDataSourceImpl::buildConfiguration(const model::Server& server,
                                                            const model::RoutingProfile& profile,
                                                            const QStringList& excludedRoutes) {
  // Done first, so a port that is too high throws before start or update reaches the plug-in.
  checkEndpointPort(server.ipAddress);
  corvel::Configuration c;
  c.endpoint.exclusions = exclusionsByMode(profile);
  c.endpoint.name = server.name;
  c.endpoint.addresses = {server.ipAddress};
  c.endpoint.dnsUpstreams = server.dnsServers;
  c.endpoint.hostname = server.domain;
  c.endpoint.username = server.username;
  c.endpoint.password = server.password;
  c.endpoint.upstreamProtocol =
      server.vpnProtocol == model::VpnProtocol::quic ? corvel::UpStreamProtocol::http3 : corvel::UpStreamProtocol::http2;
  c.tun.excludedRoutes = excludedRoutes;
  // Must test the same condition as exclusionsByMode: the list holds bypass rules in general mode
  // and VPN rules in selective mode, so changing one test without the other would invert the
  // routing.
  c.vpnMode = profile.defaultMode == model::RoutingMode::vpn ? corvel::VpnMode::general : corvel::VpnMode::selective;
  return c;
}

// Parameters are taken by value, so the coroutine frame owns them across the suspension.
ScopedTask<void> VpnDataSourceImpl::startScoped(QStringList excludedRoutes,
                                                model::AndroidPerAppSplitConfig perAppSplitConfig,
                                                model::RoutingProfile routingProfile, model::Server server) {
  corvel::Configuration configuration = buildConfiguration(server, routingProfile, excludedRoutes);
  const QString key = model::vpnConnectionKeyForServer(server.id, server.remoteId);
  std::optional<corvel::AndroidPerAppSplitConfig> perApp = mapPerAppConfig(perAppSplitConfig);
  co_await corvel_.start(std::move(configuration), key, std::move(perApp), server.name);
}

ScopedTask<void> VpnDataSourceImpl::stopScoped() { co_await corvel_.stop(); }

ScopedTask<VpnState> VpnDataSourceImpl::requestStateScoped() {
  const VpnManagerState state = co_await corvel_.getCurrentState();
  co_return toVpnState(state);
}

ScopedTask<model::VpnConnectionSnapshot> VpnDataSourceImpl::requestConnectionSnapshotScoped() {
  const corvel::VpnConnectionSnapshot s = co_await corvel_.getCurrentConnection();
  model::VpnConnectionSnapshot out;
  out.state = toVpnState(s.state);
  out.connectionKey = s.connectionKey;
  out.serverName = s.serverName;
  out.errorStage = s.errorStage;
  out.errorDomain = s.errorDomain;
  out.errorCode = s.errorCode;
  // An absent flag counts as not waiting for permission.
  out.awaitingPermission = s.permissionPending.value_or(false);
  co_return out;
}

ScopedTask<void> VpnDataSourceImpl::updateConfigurationScoped(QStringList excludedRoutes,
                                                              model::AndroidPerAppSplitConfig perAppSplitConfig,
                                                              model::RoutingProfile routingProfile,
                                                              model::Server server) {
  corvel::Configuration configuration = buildConfiguration(server, routingProfile, excludedRoutes);
  std::optional<corvel::AndroidPerAppSplitConfig> perApp = mapPerAppConfig(perAppSplitConfig);
  // Unlike start, this passes no connection key.
  co_await corvel_.updateConfiguration(std::move(configuration), server.name, std::move(perApp));
}

ScopedTask<void> VpnDataSourceImpl::deleteConfigurationScoped() {
  // Deleting is an update with no configuration, no name and no per-app setup.
  co_await corvel_.updateConfiguration(std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace tovrin
