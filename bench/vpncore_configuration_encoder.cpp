// ConfigurationEncoder::convert for a record with 50 exclusions (budget: median <= 30 us).
#include "corvel/domain/configuration_encoder.h"

#include <benchmark/benchmark.h>

namespace {

tovrin::corvel::Configuration recordWith50Exclusions() {
  tovrin::corvel::Configuration c;
  c.endpoint.name = QStringLiteral("Frankfurt 3");
  c.endpoint.addresses = {QStringLiteral("203.0.113.10")};
  c.endpoint.dnsUpstreams = {QStringLiteral("192.0.2.53"), QStringLiteral("tls://dns.example.com")};
  for (int i = 0; i < 25; ++i) {
    c.endpoint.exclusions.append(QStringLiteral("10.%1.0.0/16").arg(i));
    c.endpoint.exclusions.append(QStringLiteral("*.site-%1.example.com").arg(i));
  }
  c.endpoint.hostname = QStringLiteral("fra3.example.com");
  c.endpoint.username = QStringLiteral("user-42");
  // The value holds a quote and a backslash, so the conversion also meets characters that text
  // formats often have to escape.
  c.endpoint.password = QStringLiteral("p\"ss\\word-with-some-length");
  c.tun.excludedRoutes = {QStringLiteral("10.0.0.0/8"), QStringLiteral("100.64.0.0/10"), QStringLiteral("169.254.0.0/16"),
                          QStringLiteral("172.16.0.0/12"), QStringLiteral("192.0.0.0/24"), QStringLiteral("192.168.0.0/16"),
                          QStringLiteral("255.255.255.255/32")};
  return c;
}

void BM_ConfigurationEncoderConvert50Exclusions(benchmark::State& state) {
  const auto record = recordWith50Exclusions();
  const tovrin::corvel::ConfigurationEncoder encoder;
  // Building the record stays outside the loop; creating and freeing the result text is measured.
  for (auto _ : state) {
    QString text = encoder.convert(record);
    benchmark::DoNotOptimize(text);
  }
}
// Ten repetitions reported only as aggregates give the median that the budget is set against.
BENCHMARK(BM_ConfigurationEncoderConvert50Exclusions)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
