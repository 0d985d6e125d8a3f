// Encoding plus decoding a 7-field record through a custom-type codec (budget: median <= 2 us).
#include "engine/standard_codec.h"
#include "test_custom_codec.h"

#include <benchmark/benchmark.h>

namespace {

void BM_CodecSnapshotRoundTrip(benchmark::State& state) {
  const tovrin::enginetest::TestCustomCodec codec;
  // The snapshot is built once, before the loop, so the timed part holds only the encoding, the
  // decoding and the upkeep of their results.
  const tovrin::engine::EncodableValue snapshot = tovrin::engine::CustomEncodableValue::of(tovrin::enginetest::TestSnapshot{
      tovrin::enginetest::TestState::connected, QStringLiteral("6f1c2b1e-3c7a-4d53-9d59-0c4c2f3e8a11"),
      QStringLiteral("Frankfurt 3"), QStringLiteral("handshake"), QStringLiteral("tunnel"), std::int64_t{-42}, false});
  for (auto _ : state) {
    const QByteArray bytes = codec.encodeMessage(snapshot);
    tovrin::engine::EncodableValue back = codec.decodeMessage(bytes);
    // Nothing else reads the decoded value; without this the compiler could drop work whose result
    // is unused.
    benchmark::DoNotOptimize(back);
  }
}
// The budget is a median, which comes from the aggregates over these five repetitions.
BENCHMARK(BM_CodecSnapshotRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
