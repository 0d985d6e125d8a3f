// Designated initialisers that leave fields at their defaults are the point of these values.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "support/shell_qt_printers.h"

#include "data/model/effective_vpn_configuration.h"
#include "data/model/local_vpn_settings.h"
#include "data/model/raw_server.h"
#include "data/model/server.h"
#include "data/model/vpn_connection_snapshot.h"
#include "data/model/vpn_log.h"

using namespace tovrin::model;
using json = nlohmann::ordered_json;

namespace {

// Common starting point of the server tests. Each call builds a new, equal value, so a test can
// change one field and compare the result with a second call.
Server quicServer() {
  return Server{.id = 7,
                .name = QStringLiteral("Amsterdam"),
                .ipAddress = QStringLiteral("203.0.113.5:443"),
                .domain = QStringLiteral("ams.example.com"),
                .username = QStringLiteral("user"),
                .password = QStringLiteral("s3cret-pass"),
                .vpnProtocol = VpnProtocol::quic,
                .dnsServers = {QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")},
                .routingProfile = RoutingProfile::defaultProfile()};
}

// Leaving out tls gives a profile without a TLS name, which counts as a different key from one
// that has a name.
ServerConnectionProfile profile(const char* id, VpnProtocol p, const char* address,
                                std::optional<QString> tls = std::nullopt) {
  return ServerConnectionProfile{.id = id, .protocol = p, .address = address, .tlsName = std::move(tls)};
}

}  // namespace

TEST(Models, EffectiveProfilesStartWithDefaultDropRepeatsAndStopAtThree) {
  Server s = quicServer();
  auto only = s.effectiveConnectionProfiles();
  ASSERT_EQ(only.size(), 1);
  // The default entry is derived from the server's own protocol and address. Its id uses the wire
  // name, http3 for quic, and it has no TLS name even though the server has a domain.
  EXPECT_EQ(only[0], profile("http3-default", VpnProtocol::quic, "203.0.113.5:443"));

  // Repeats are judged by protocol, address and TLS name, not by id. The walk goes: default taken,
  // a skipped, b taken, b2 skipped, c taken as the third, d left out. The default counts towards
  // the limit of three.
  s.connectionProfiles = {
      profile("a", VpnProtocol::quic, "203.0.113.5:443"),     // same key as the default
      profile("b", VpnProtocol::http2, "198.51.100.1:443"),   // kept
      profile("b2", VpnProtocol::http2, "198.51.100.1:443"),  // differs only in id
      profile("c", VpnProtocol::quic, "198.51.100.2"),        // kept
      profile("d", VpnProtocol::http2, "198.51.100.3"),       // cut by the limit
  };
  auto effective = s.effectiveConnectionProfiles();
  ASSERT_EQ(effective.size(), 3);
  EXPECT_EQ(effective[0].id, QStringLiteral("http3-default"));
  EXPECT_EQ(effective[1].id, QStringLiteral("b"));
  EXPECT_EQ(effective[2].id, QStringLiteral("c"));

  // The TLS name is part of the key: same protocol and address with a TLS name is another way in.
  s.vpnProtocol = VpnProtocol::http2;
  // Now http2 with the server's own address, so only the TLS name keeps this profile from being
  // dropped as a repeat of the default.
  s.connectionProfiles = {profile("t", VpnProtocol::http2, "203.0.113.5:443", QStringLiteral("a.example.com"))};
  effective = s.effectiveConnectionProfiles();
  ASSERT_EQ(effective.size(), 2);
  // The default id follows the protocol of the server, so it changed along with vpnProtocol.
  EXPECT_EQ(effective[0].id, QStringLiteral("http2-default"));
}

// Each entry pairs one JSON value with the expected verdict, and the near misses sit right beside
// the limits.
TEST(Models, ConnectionProfileReaderAcceptsAndRejects) {
  struct Case {
    const char* name;
    json input;
    bool accepted;
  };
  // 255 characters in four labels of 63.
  const std::string kLongHost = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(63, 'd');
  // Ids may hold letters, digits, "-" and "_", and 65 characters are too many; the id with a
  // trailing newline catches a pattern that is not tied to the very end. The protocol must be the
  // exact wire name, so the value name "quic" fails. Ports 0 and 65536 lie just outside the valid
  // range, and an address may have 255 characters but not 256.
  const Case cases[] = {
      {"ipv4 with port", {{"id", "p1"}, {"protocol", "http3"}, {"address", "1.2.3.4:443"}}, true},
      {"host only", {{"id", "p-1_x"}, {"protocol", "http2"}, {"address", "edge.example.com"}}, true},
      {"bracketed ipv6 with port", {{"id", "p"}, {"protocol", "http2"}, {"address", "[2001:db8::1]:8443"}}, true},
      {"bracketed ipv6", {{"id", "p"}, {"protocol", "http2"}, {"address", "[2001:db8::1]"}}, true},
      {"not an object", json::array({1}), false},
      {"id too long", {{"id", std::string(65, 'a')}, {"protocol", "http3"}, {"address", "h"}}, false},
      {"id with dot", {{"id", "a.b"}, {"protocol", "http3"}, {"address", "h"}}, false},
      {"id with newline", {{"id", "ab\n"}, {"protocol", "http3"}, {"address", "h"}}, false},
      {"protocol in capitals", {{"id", "p"}, {"protocol", "HTTP3"}, {"address", "h"}}, false},
      {"protocol value name", {{"id", "p"}, {"protocol", "quic"}, {"address", "h"}}, false},
      {"protocol with blank", {{"id", "p"}, {"protocol", "http2 "}, {"address", "h"}}, false},
      {"port 0", {{"id", "p"}, {"protocol", "http2"}, {"address", "1.2.3.4:0"}}, false},
      {"port above range", {{"id", "p"}, {"protocol", "http2"}, {"address", "1.2.3.4:65536"}}, false},
      {"empty host", {{"id", "p"}, {"protocol", "http2"}, {"address", ":443"}}, false},
      {"empty address", {{"id", "p"}, {"protocol", "http2"}, {"address", ""}}, false},
      {"address with blank", {{"id", "p"}, {"protocol", "http2"}, {"address", " 1.2.3.4"}}, false},
      {"address of 256", {{"id", "p"}, {"protocol", "http2"}, {"address", std::string(256, 'a')}}, false},
      {"address of 255", {{"id", "p"}, {"protocol", "http2"}, {"address", kLongHost}}, true},
      {"address a number", {{"id", "p"}, {"protocol", "http2"}, {"address", 5}}, false},
  };
  for (const auto& c : cases) {
    // A non-fatal check that prints the case name, so one run reports all the cases that differ.
    EXPECT_EQ(ServerConnectionProfile::tryFromJson(c.input).has_value(), c.accepted) << c.name;
  }
}

TEST(Models, ConnectionProfileTlsNameIsNormalisedOrDropped) {
  // Returns the TLS name as read. The "<rejected>" text keeps a refused profile apart from an
  // accepted one whose TLS name was dropped, as both would otherwise be nullopt.
  auto read = [](json tls) {
    json j = {{"id", "p"}, {"protocol", "http3"}, {"address", "1.2.3.4"}, {"tls_name", tls}};
    auto p = ServerConnectionProfile::tryFromJson(j);
    EXPECT_TRUE(p.has_value());
    return p ? p->tlsName : std::optional<QString>(QStringLiteral("<rejected>"));
  };
  // Blanks at the ends are trimmed and letters lowered, so two spellings of one host give the same
  // key.
  EXPECT_EQ(read("Edge.Example.COM "), QStringLiteral("edge.example.com"));
  // The literal is split because a hex escape runs on through following hex digits: "\xBFed" would
  // be read as one escape that takes in the start of "edge".
  EXPECT_EQ(read("\xEF\xBB\xBF" "edge.example.com"), QStringLiteral("edge.example.com"));  // leading U+FEFF
  EXPECT_EQ(read("localhost"), std::nullopt);  // one label
  // A value of the wrong type costs only the TLS name; the profile itself is still accepted.
  EXPECT_EQ(read(12), std::nullopt);
  EXPECT_EQ(read("-bad.example.com"), std::nullopt);
  // 250 characters plus ".com" make 254, one above the limit.
  EXPECT_EQ(read(std::string(250, 'a') + ".com"), std::nullopt);  // longer than 253

  const auto p = profile("x", VpnProtocol::quic, "[::1]:443", QStringLiteral("a.b"));
  // Key order is part of the expected text, and quic is written as http3. The next line reads the
  // result back and must get an equal profile.
  EXPECT_EQ(p.toJson().dump(), R"({"id":"x","protocol":"http3","address":"[::1]:443","tls_name":"a.b"})");
  EXPECT_EQ(ServerConnectionProfile::tryFromJson(p.toJson()), p);
  // A missing TLS name leaves the key out altogether instead of writing null.
  EXPECT_EQ(profile("y", VpnProtocol::http2, "h").toJson().dump(), R"({"id":"y","protocol":"http2","address":"h"})");
}

TEST(Models, ServerEqualityPingAndTextForm) {
  const Server s = quicServer().withPingMs(42);
  // withPingMs returns a changed copy, so taking the ping away again must give a value equal to
  // the untouched server, with the same hash.
  EXPECT_EQ(s.withPingMs(std::nullopt), quicServer());
  EXPECT_EQ(qHash(s.withPingMs(std::nullopt)), qHash(quicServer()));

  Server reordered = quicServer();
  // The order of DNS servers is meaningful, so swapping them makes a different server.
  std::swap(reordered.dnsServers[0], reordered.dnsServers[1]);
  EXPECT_NE(reordered, quicServer());

  Server other = quicServer();
  // Equality reaches into the routing profile, down to its rule lists.
  other.routingProfile.vpnRules = {QStringLiteral("example.com")};
  EXPECT_NE(other, quicServer());

  // Sets the two fields that the text form leaves out, to show that they do not appear even when
  // filled.
  Server withCountry = quicServer();
  withCountry.countryCode = QStringLiteral("NL");
  withCountry.connectionProfiles = {profile("a", VpnProtocol::quic, "1.2.3.4")};
  const QString text = withCountry.toString();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Server(id: 7, remoteId: null, name: Amsterdam, city: null, ")));
  EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
  // contains() is case-sensitive by default, so the "null" printed for empty fields does not match
  // "NL".
  EXPECT_FALSE(text.contains(QStringLiteral("NL")));
  EXPECT_FALSE(text.contains(QStringLiteral("connectionProfiles")));

  // The raw record has its own text form and has to hide the password there as well.
  RawServer raw{.id = 1, .name = QStringLiteral("n"), .password = QStringLiteral("s3cret-pass")};
  EXPECT_FALSE(raw.toString().contains(QStringLiteral("s3cret")));
}

TEST(Models, RoutingProfileDefaultsCopyAndText) {
  const RoutingProfile def = RoutingProfile::defaultProfile();
  EXPECT_EQ(def.toString(),
            QStringLiteral("RoutingProfile(id: 0, name: Default profile, defaultMode: RoutingMode.vpn, "
                           "bypassRules: [], vpnRules: [])"));
  // The arguments are bypass rules, default mode and VPN rules, in that order. Id and name are
  // carried over, and a call without arguments gives an equal profile.
  const auto copy = def.copyWith(QStringList{QStringLiteral("ru")}, RoutingMode::bypass, QStringList{});
  EXPECT_EQ(copy.id, 0);
  EXPECT_EQ(copy.name, def.name);
  EXPECT_EQ(copy.defaultMode, RoutingMode::bypass);
  EXPECT_EQ(copy.bypassRules, QStringList{QStringLiteral("ru")});
  EXPECT_EQ(def.copyWith(), def);
  EXPECT_EQ(routingModeFromId(1), RoutingMode::bypass);
  // An unknown id gives nullopt and not a fallback mode, so callers have to handle the empty case.
  EXPECT_EQ(routingModeFromId(3), std::nullopt);
  EXPECT_EQ(vpnProtocolFromId(2), VpnProtocol::http2);
  // A new store holds a protocol row with id 3, but the model has no value for it; a server that
  // refers to it cannot be mapped without a decision by the caller.
  EXPECT_EQ(vpnProtocolFromId(3), std::nullopt);
  EXPECT_EQ(toString(VpnProtocol::quic), QStringLiteral("VpnProtocol.quic"));
}

TEST(Models, VpnStateWireTableMapsByName) {
  // Number and state are paired by hand, so the test does not depend on the order in which the
  // enum lists its values. Each pair is checked in both directions.
  const std::pair<int, VpnState> table[] = {
      {0, VpnState::disconnected},       {1, VpnState::connecting}, {2, VpnState::connected},
      {3, VpnState::waitingForRecovery}, {4, VpnState::recovering}, {5, VpnState::waitingForNetwork},
  };
  for (auto [wire, state] : table) {
    EXPECT_EQ(vpnStateFromWireValue(wire), state) << wire;
    EXPECT_EQ(vpnStateWireValue(state), wire) << wire;
  }
  // Numbers past the table fall back to waitingForNetwork, so 9 reads as a state that is written
  // back as 5. Negative numbers give nullopt instead.
  EXPECT_EQ(vpnStateFromWireValue(9), VpnState::waitingForNetwork);
  EXPECT_EQ(vpnStateFromWireValue(-1), std::nullopt);
  EXPECT_EQ(toString(VpnState::waitingForRecovery), QStringLiteral("VpnState.waitingForRecovery"));
}

TEST(Models, SnapshotCopyEqualityAndTextForm) {
  VpnConnectionSnapshot s{.state = VpnState::connecting,
                          .connectionKey = QStringLiteral("local:3"),
                          .errorCode = 12,
                          .awaitingPermission = true};
  // Only the state is replaced. Going back to connecting must restore equality, which also proves
  // that key, error code and permission flag were carried along.
  const auto copy = s.copyWith(VpnState::connected);
  EXPECT_EQ(copy.state, VpnState::connected);
  EXPECT_TRUE(copy.awaitingPermission);
  EXPECT_EQ(copy.copyWith(VpnState::connecting), s);

  VpnConnectionSnapshot noWait = s;
  // The permission flag counts for equality but is missing from the text form, so two unequal
  // snapshots can print the same.
  noWait.awaitingPermission = false;
  EXPECT_NE(noWait, s);
  EXPECT_EQ(noWait.toString(), s.toString());
  EXPECT_EQ(s.toString(), QStringLiteral("VpnConnectionSnapshot(state: VpnState.connecting, connectionKey: local:3, "
                                         "serverName: null, errorStage: null, errorDomain: null, errorCode: 12)"));
  EXPECT_EQ(VpnConnectionSnapshot::disconnectedSnapshot(), VpnConnectionSnapshot{});
  EXPECT_EQ(VpnConnectionSnapshot::disconnectedSnapshot().state, VpnState::disconnected);
}

TEST(Models, ConnectionKey) {
  EXPECT_EQ(vpnConnectionKeyForServer(17, std::nullopt), QStringLiteral("local:17"));
  // A remote id takes precedence over the local one, and the number 17 no longer appears in the
  // key.
  EXPECT_EQ(vpnConnectionKeyForServer(17, QStringLiteral("srv-9")), QStringLiteral("managed:srv-9"));
  // A remote id may contain a colon itself, so anything that takes the key apart can split at the
  // first colon only.
  EXPECT_EQ(vpnConnectionKeyForServer(1, QStringLiteral("preset:nl")), QStringLiteral("managed:preset:nl"));
  // What decides is whether an id is present, not whether it has characters: an empty one still
  // gives a managed key, not "local:17".
  EXPECT_EQ(vpnConnectionKeyForServer(17, QString()), QStringLiteral("managed:"));
}

TEST(Models, LocalVpnSettingsDefaultsCopyAndRussiaBypass) {
  const LocalVpnSettings def;
  EXPECT_EQ(def.routingDefaultMode, RoutingMode::vpn);
  EXPECT_EQ(def.bypassRules, QStringList{QStringLiteral("ru")});
  EXPECT_EQ(def.excludedRoutes.size(), 7);
  EXPECT_EQ(def.excludedRoutes.last(), QStringLiteral("255.255.255.255/32"));
  // The bypass counts as enabled when the default mode is VPN and the bypass rules contain "ru";
  // the defaults meet both conditions.
  EXPECT_TRUE(def.isRussiaBypassEnabled());
  EXPECT_EQ(def.copyWith(), def);

  // Fields not named in the braces keep their old values. The rule is compared without regard to
  // case or surrounding blanks.
  LocalVpnSettings spaced = def.copyWith({.bypassRules = QStringList{QStringLiteral("  RU ")}});
  EXPECT_TRUE(spaced.isRussiaBypassEnabled());
  // A byte-order mark pasted with a rule is trimmed like a blank.
  EXPECT_TRUE(def.copyWith({.bypassRules = QStringList{QStringLiteral("\uFEFFru")}}).isRussiaBypassEnabled());
  // The "ru" rule is still in the list, but with bypass as the default mode it no longer makes a
  // difference, so the answer is false.
  EXPECT_FALSE(spaced.copyWith({.routingDefaultMode = RoutingMode::bypass}).isRussiaBypassEnabled());

  LocalVpnSettings expert = def;
  // These two fields are set directly and must survive a copyWith that names other fields.
  expert.expertModeEnabled = true;
  expert.androidAutoDisallowedPackages = {QStringLiteral("a")};
  const auto changed = expert.copyWith({.perAppMode = AndroidPerAppMode::allowSelectedRivu,
                                        .allowedPackages = QStringList{QStringLiteral("a"), QStringLiteral("b")}});
  EXPECT_TRUE(changed.expertModeEnabled);
  EXPECT_EQ(changed.androidAutoDisallowedPackages, expert.androidAutoDisallowedPackages);
  // The split config takes the mode and the two package lists; the automatically disallowed
  // package "a" is not merged into it.
  EXPECT_EQ(changed.perAppSplitConfig(),
            (AndroidPerAppSplitConfig{AndroidPerAppMode::allowSelectedRivu, {QStringLiteral("a"), QStringLiteral("b")}, {}}));

  // Package lists compare in order, so the same two names the other way round make different
  // settings.
  const auto reversed = changed.copyWith({.allowedPackages = QStringList{QStringLiteral("b"), QStringLiteral("a")}});
  EXPECT_NE(reversed, changed);
}

TEST(Models, PerAppModeWireValues) {
  EXPECT_EQ(androidPerAppModeFromWireValue(QStringLiteral(" Allow_Selected_RIVU")), AndroidPerAppMode::allowSelectedRivu);
  EXPECT_EQ(androidPerAppModeFromWireValue(QStringLiteral("DISALLOW_SELECTED_RIVU ")),
            AndroidPerAppMode::disallowSelectedRivu);
  // Trimming and lower-casing is as far as the reader goes. Hyphens in place of underscores are
  // not understood, and unknown text means off, not an empty result.
  EXPECT_EQ(androidPerAppModeFromWireValue(QStringLiteral("allow-selected-rivu")), AndroidPerAppMode::off);
  EXPECT_EQ(androidPerAppModeFromWireValue(QString()), AndroidPerAppMode::off);
  EXPECT_EQ(androidPerAppModeWireValue(AndroidPerAppMode::disallowSelectedRivu),
            QStringLiteral("disallow_selected_rivu"));
  EXPECT_EQ(toString(AndroidPerAppMode::allowSelectedRivu), QStringLiteral("AndroidPerAppMode.allowSelectedRivu"));
}

TEST(Models, VpnLogTextForm) {
  // Destination is left unset so that the text form has to print null for it. The parsed instant
  // is dereferenced without a check, so the literal must be valid ISO 8601.
  VpnLog log{.action = VpnLogAction::tunnel,
             .protocol = VpnLogProtocol::tcp,
             .timeStamp = *tovrin::Instant::parseIso8601(u"2024-05-01T10:00:00Z"),
             .source = QStringLiteral("10.0.0.2"),
             .domain = QStringLiteral("example.com")};
  // The time is printed in UTC with three fraction digits even when they are zero: 10:00:00Z
  // becomes 10:00:00.000Z.
  EXPECT_EQ(log.toString(), QStringLiteral("VpnLog(action: VpnLogAction.tunnel, protocol: VpnLogProtocol.tcp, "
                                           "timeStamp: 2024-05-01T10:00:00.000Z, source: 10.0.0.2, destination: null, "
                                           "domain: example.com)"));
}
