// Decoding API answers on the GUI thread: the shape check on the bytes, then the parse.
// - a server list of 1 000 entries (the largest record the client reads, several times over);
// - an answer at the value limit (the most work an accepted answer can ask for);
// - 8 MiB of tiny values (refused after the first 100 000, before anything is built);
// - 8 MiB inside one string (scanned to its end, one value).
// The refusal costs well under a millisecond; what an accepted answer costs is what the GUI
// thread pays, so large accepted answers are the case to watch here.
#include <benchmark/benchmark.h>

#include "common/json/json.h"
#include "kelvo/transport/http_pipeline.h"

namespace {

using namespace tovrin;
using kelvo::HttpPipeline;

const kelvo::Headers kJson{{"Content-Type", "application/json"}};
constexpr std::size_t kCapBytes = 8 * 1024 * 1024;

QByteArray serverList(int count) {
  Json servers = Json::array();
  for (int i = 0; i < count; ++i) {
    servers.push_back(Json{{"id", "srv-" + std::to_string(i)},
                           {"name", "Server " + std::to_string(i)},
                           {"hostname", "s" + std::to_string(i) + ".example.com"},
                           {"address", "198.51.100." + std::to_string(i % 250)},
                           {"username", "user"},
                           {"password", "secret"},
                           {"upstream_protocol", "http2"},
                           {"country", {{"code", "nl"}, {"name", "Netherlands"}}},
                           {"dns_servers", {"1.1.1.1", "8.8.8.8"}},
                           {"connection_profiles",
                            {{{"id", "p1"}, {"protocol", "http2"}, {"address", "198.51.100.1"}, {"tls_name", "x"}}}},
                           {"is_available", true},
                           {"load_score", 0.4}});
  }
  return json::dumpBytes(Json{{"data", {{"servers", servers}, {"mirror_keys", Json::object()}}}});
}

QByteArray tinyValues(std::size_t bytes) {
  QByteArray text = "[0";
  while (std::size_t(text.size()) + 3 < bytes) text += ",0";
  return text + "]";
}

void decode(benchmark::State& state, const QByteArray& body, bool accepted) {
  for (auto _ : state) {
    bool decoded = true;
    try {
      benchmark::DoNotOptimize(HttpPipeline::decodeBody(kJson, body));
    } catch (const kelvo::TransportFailure&) {
      decoded = false;
    }
    if (decoded != accepted) state.SkipWithError("unexpected outcome");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * body.size());
}

void BM_DecodeServerList(benchmark::State& state) { decode(state, serverList(1000), true); }
BENCHMARK(BM_DecodeServerList)->Unit(benchmark::kMillisecond);

void BM_DecodeAtTheValueLimit(benchmark::State& state) {
  QByteArray body = "[0";
  for (std::int64_t i = 2; i < HttpPipeline::kMaxAnswerValues; ++i) body += ",0";
  decode(state, body + "]", true);
}
BENCHMARK(BM_DecodeAtTheValueLimit)->Unit(benchmark::kMillisecond);

void BM_RefuseEightMebibytesOfTinyValues(benchmark::State& state) { decode(state, tinyValues(kCapBytes), false); }
BENCHMARK(BM_RefuseEightMebibytesOfTinyValues)->Unit(benchmark::kMillisecond);

void BM_DecodeEightMebibytesInOneString(benchmark::State& state) {
  decode(state, "[\"" + QByteArray(kCapBytes - 4, 'a') + "\"]", true);
}
BENCHMARK(BM_DecodeEightMebibytesInOneString)->Unit(benchmark::kMillisecond);

}  // namespace
