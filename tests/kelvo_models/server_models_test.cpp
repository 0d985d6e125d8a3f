/*
 * Pins how server lists and the optimal-server summary are read. A server's own members are
 * forgiving and fall back to defaults, and a faulty connection profile is dropped alone, but a
 * broken list, entry or country fails the whole answer. The helpers wrap fragments of JSON into a
 * server, so a case names just the member it tests. The last test also covers the round trip,
 * hashing and what the text form hides.
 */
#include "kelvo/models/server_models.h"

#include <gtest/gtest.h>

using namespace tovrin;
using namespace tovrin::kelvo;

namespace {
Json parse(const std::string& s) { return json::parse(std::string_view(s)); }
// Takes the members without their braces, so several can be joined with commas.
ManagedServer server(const std::string& fields) { return ManagedServer::fromJson(parse("{" + fields + "}")); }
// Returns the ids of the profiles that survived reading, in their order; an empty result means
// that each one was refused.
std::vector<std::string> profileIds(const std::string& list) {
  std::vector<std::string> ids;
  for (const auto& p : server("\"connection_profiles\":" + list).connectionProfiles) ids.push_back(p["id"]);
  return ids;
}
}  // namespace

// An empty object is a valid server. It counts as available, and its id is empty, so callers
// cannot assume that an id is set.
TEST(ServerModels, EmptyServerTakesEveryDefault) {
  const auto s = ManagedServersData::fromJson(parse(R"({"servers":[{}]})")).servers.at(0);
  EXPECT_EQ(s.id, "");
  EXPECT_EQ(s.password, "");
  EXPECT_TRUE(s.isAvailable);
  EXPECT_EQ(s.loadLevel, "unknown");
  EXPECT_EQ(s.serverType, "quillon");
  EXPECT_EQ(s.routingDefaultMode, "vpn");
  EXPECT_EQ(s.upstreamProtocol, "http2");
  EXPECT_TRUE(s.connectionProfiles.empty());
  EXPECT_EQ(server(R"("id":42)").id, "42");
}

TEST(ServerModels, LooseMemberRules) {
  struct Case {
    std::string json;
    bool available;
  };
  // Text is trimmed and matched in either case, so " FALSE " is false. An unknown word such as
  // "maybe" leaves the default, true, and a number is false only when it is 0.
  for (const auto& c : std::vector<Case>{{R"("is_available":"no")", false},
                                         {R"("is_available":"maybe")", true},
                                         {R"("is_available":0)", false},
                                         {R"("is_available":2)", true},
                                         {R"("is_available":" FALSE ")", false}}) {
    EXPECT_EQ(server(c.json).isAvailable, c.available) << c.json;
  }
  // Load level, server type and routing mode are lowercased. Levels and modes outside the known
  // set go back to their default, while a server type such as "edge" is kept.
  EXPECT_EQ(server(R"("load_level":" GREEN ")").loadLevel, "green");
  EXPECT_EQ(server(R"("load_level":"purple")").loadLevel, "unknown");
  EXPECT_EQ(server(R"("server_type":"  ")").serverType, "quillon");
  EXPECT_EQ(server(R"("server_type":" Edge ")").serverType, "edge");
  EXPECT_EQ(server(R"("routing_default_mode":"Bypass")").routingDefaultMode, "bypass");
  EXPECT_EQ(server(R"("routing_default_mode":"split")").routingDefaultMode, "vpn");
  // Only trimmed: the protocol keeps its case, so comparisons elsewhere have to allow for "HTTP3".
  EXPECT_EQ(server(R"("upstream_protocol":" HTTP3 ")").upstreamProtocol, "HTTP3");
  // Addresses may come as one comma-separated text or as a list. Empty pieces are dropped, and a
  // number in the list is skipped and not turned into text.
  EXPECT_EQ(server(R"("dns_servers":"1.1.1.1, 8.8.8.8,")").dnsServers, QStringList({"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(server(R"("dns_servers":["9.9.9.9",5," "])").dnsServers, QStringList({"9.9.9.9"}));
  // An unreadable score is none, which keeps it apart from a real 0; an unreadable rank below
  // simply becomes 0.
  EXPECT_EQ(server(R"("load_score":" 1.5e1 ")").loadScore, 15.0);
  EXPECT_EQ(server(R"("load_score":"high")").loadScore, std::nullopt);
  EXPECT_EQ(server(R"("load_score":true)").loadScore, std::nullopt);
  const auto rank = [](const char* v) {
    return OptimalServerCandidate::fromJson(parse(std::string(R"({"rank":)") + v + "}")).rank;
  };
  EXPECT_EQ(rank("\" 7 \""), 7);
  EXPECT_EQ(rank("2.7"), 2);
  EXPECT_EQ(rank("\"first\""), 0);
  EXPECT_EQ(rank("null"), 0);
}

TEST(ServerModels, ConnectionProfilesValidation) {
  const std::string ok1 = R"({"id":"a","protocol":"http2","address":"1.2.3.4:443"})";
  const std::string ok2 = R"({"id":"b","protocol":"http3","address":"[2001:db8::1]:8443"})";
  const std::string ok3 = R"({"id":"c","protocol":"http2","address":"host.example"})";
  const std::string ok4 = R"({"id":"d","protocol":"http2","address":"h4.example"})";
  const std::string bad = R"({"id":"x","protocol":"HTTP2","address":"1.2.3.4"})";
  // At most three profiles are kept, so the valid fourth is cut off.
  EXPECT_EQ(profileIds("[" + ok1 + "," + ok2 + "," + ok3 + "," + ok4 + "]"),
            (std::vector<std::string>{"a", "b", "c"}));
  // The limit counts entries looked at, not entries accepted: three bad ones use it up, and the
  // good fourth is not reached.
  EXPECT_TRUE(profileIds("[" + bad + "," + bad + "," + bad + "," + ok1 + "]").empty());
  // A repeated profile is kept once.
  EXPECT_EQ(profileIds("[" + ok1 + "," + ok1 + "]"), std::vector<std::string>{"a"});
  // Each entry breaks one rule: a space before the protocol, port 0, a port above 65535, a space
  // in the id, a slash in the address, and 256 characters of address. The check after the loop
  // shows that 255 still pass.
  const std::string rejected[] = {
      R"({"id":"x","protocol":" http2","address":"1.2.3.4"})",
      R"({"id":"x","protocol":"http2","address":"1.2.3.4:0"})",
      R"({"id":"x","protocol":"http2","address":"1.2.3.4:65536"})",
      R"({"id":"x y","protocol":"http2","address":"1.2.3.4"})",
      R"({"id":"x","protocol":"http2","address":"a/b"})",
      R"({"id":"x","protocol":"http2","address":")" + std::string(256, 'a') + R"("})",
  };
  for (const auto& r : rejected) EXPECT_TRUE(profileIds("[" + r + "]").empty()) << r;
  EXPECT_EQ(profileIds(R"([{"id":"x","protocol":"http2","address":")" + std::string(255, 'a') + R"("}])").size(), 1u);

  // at(0) throws if the profile itself was dropped, so these cases also prove that a bad tls_name
  // costs only that member.
  const auto tls = [](const std::string& name) {
    return server(R"("connection_profiles":[{"id":"a","protocol":"http2","address":"1.2.3.4","tls_name":)" + name +
                  "}]")
        .connectionProfiles.at(0);
  };
  // The name is trimmed and lowercased before it is stored.
  EXPECT_EQ(tls(R"(" Edge.Example.COM ")")["tls_name"], "edge.example.com");
  EXPECT_FALSE(tls(R"("localhost")").contains("tls_name"));
  // 250 letters and ".com" make a name of 254 characters, which is refused.
  EXPECT_FALSE(tls("\"" + std::string(250, 'a') + ".com\"").contains("tls_name"));
  EXPECT_EQ(json::dump(tls("5")), R"({"id":"a","protocol":"http2","address":"1.2.3.4"})");
}

TEST(ServerModels, EnvelopeFailuresMirrorKeysAndRoundTrip) {
  // In order: servers is not a list, an entry is null, the data wrapper is missing, a country has
  // no code, and a code is a number.
  for (const char* body : {R"({"data":{"servers":5}})", R"({"data":{"servers":[null]}})", R"({"servers":[]})",
                           R"({"data":{"servers":[{"country":"NL"}]}})",
                           R"({"data":{"servers":[{"country":{"code":1}}]}})"}) {
    EXPECT_THROW(ManagedServersEnvelope::fromJson(parse(body)), FormatError) << body;
  }
  // Only non-empty text counts as a key, so the empty a and the numeric b vanish without failing
  // the answer.
  const auto keys = ManagedServersData::fromJson(parse(R"({"mirror_keys":{"a":"","b":3,"paid":"a2V5"}})")).mirrorKeys;
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.at("paid"), "a2V5");

  const auto data = ManagedServersData::fromJson(parse(
      R"({"servers":[{"id":"s1","password":"hunter2","load_score":0.5,"country":{"code":"NL"}}],"mirror_keys":{"paid":"k"}})"));
  EXPECT_EQ(ManagedServersData::fromJson(data.toJson()), data);
  EXPECT_FALSE(data.toString().contains("hunter2"));
  // Looks for the mirror key's value at the end of a printed map; a bare k would also match
  // ordinary words in the text.
  EXPECT_FALSE(data.toString().contains(": k}"));
  const auto optimal = OptimalServerSummary::fromJson(
      parse(R"({"server_id":"s1","candidates":[{"server_id":"s2","rank":"2","load_level":"red"}]})"));
  const auto again = OptimalServerSummary::fromJson(optimal.toJson());
  EXPECT_EQ(again, optimal);
  // Equal summaries must hash alike, or hashed lookups would miss them.
  EXPECT_EQ(again.hash(), optimal.hash());
}
