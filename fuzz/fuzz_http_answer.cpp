// Any bytes as a server's answer to one request, read in pieces as a connection delivers them.
// Input: a flag byte (bit 0: the request was a HEAD; bit 1: small head limits, so the fuzzer
// reaches them), a body limit byte (limit = 8 x value), a head limit byte, a byte n and then n
// piece lengths (1 to 256, used in turn), then the server's bytes.
// Checks: the steps come in order (head once, then data); the head keeps its limits while it
// arrives; the reader takes no more than it was given and a length-framed body is exactly the
// bytes before the reader's position; the pieces never change the result (compared with the
// same bytes in one piece); the collector's body limit holds; a finished body decodes or fails
// with the transport's own error.
#include "kelvo/transport/attempt_collector.h"
#include "kelvo/transport/http_answer_reader.h"
#include "kelvo/transport/http_pipeline.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace tovrin::kelvo;

namespace {

using Step = HttpAnswerReader::Step;

constexpr std::size_t kMaxPieceLengths = 8;
constexpr std::int64_t kLimitUnit = 8;

void check(bool condition) {
  if (!condition) std::abort();
}

// What a reader made of the bytes: how it ended and what it reported before.
struct Outcome {
  // finished, malformed, headTooLarge, or needMore when the bytes ran out first.
  Step end = Step::needMore;
  bool endedAtClose = false;
  bool sawHead = false;
  int status = 0;
  Headers headers;
  QString reason;
  QByteArray body;
  std::int64_t consumed = 0;
  // Each step as it came, for the collector.
  std::vector<std::pair<Step, QByteArray>> steps;
};

bool sameHeaders(const Headers& a, const Headers& b) { return a.entries() == b.entries(); }

bool terminal(Step step) { return step == Step::finished || step == Step::malformed || step == Step::headTooLarge; }

bool bodiless(const Outcome& out, bool headRequest) {
  return headRequest || out.status == 204 || out.status == 304 || out.status == 101;
}

// Feeds `pieces` in turn, taking steps after each until the reader needs more or ends; a
// connection that closes after the last piece ends a body that runs until the close.
Outcome read(const std::vector<QByteArrayView>& pieces, bool headRequest, const HttpAnswerReader::Limits& limits) {
  HttpAnswerReader reader(headRequest, limits);
  Outcome out;
  std::int64_t fed = 0;
  for (const QByteArrayView piece : pieces) {
    reader.append(piece);
    fed += piece.size();
    check(reader.received() == fed);
    for (Step step = reader.next(); step != Step::needMore; step = reader.next()) {
      check(reader.consumed() <= reader.received());
      out.steps.emplace_back(step, QByteArray());
      if (step == Step::head) {
        check(!out.sawHead);
        out.sawHead = true;
        out.status = reader.status();
        out.headers = reader.headers();
        out.reason = reader.reason();
        check(out.status == 101 || (out.status >= 200 && out.status <= 999));
        check(out.headers.entries().size() <= std::size_t(limits.headFields));
        check(reader.consumed() <= limits.headBytes);
      } else if (step == Step::data) {
        const QByteArray data = reader.takeData();
        check(out.sawHead && !data.isEmpty() && !bodiless(out, headRequest));
        out.body += data;
        out.steps.back().second = data;
      } else {
        check(terminal(step));
        check(reader.next() == step);
        out.end = step;
        out.consumed = reader.consumed();
        return out;
      }
    }
    check(reader.takeData().isEmpty());
    // Waiting for the rest of a head, the reader holds no more than the head may take.
    if (!out.sawHead) check(reader.received() <= limits.headBytes);
  }
  if (reader.bodyEndsAtClose()) {
    out.end = Step::finished;
    out.endedAtClose = true;
  }
  out.consumed = reader.consumed();
  return out;
}

class Sink final : public AttemptOutcomeSink {
 public:
  bool attemptWanted(const AttemptCollector&) const override { return true; }
  void attemptAnswered(AttemptCollector&, HttpResponse response) override { answer = std::move(response); }
  void attemptFailed(AttemptCollector&, const TransportFailure& failure) override {
    failed = true;
    sizeLimit = failure.message() == QStringLiteral("API response exceeds the size limit");
  }
  void attemptDropped(AttemptCollector&) override { std::abort(); }

  std::optional<HttpResponse> answer;
  bool failed = false;
  bool sizeLimit = false;
};

// The steps through the collector, as the transport hands them over.
void collect(const Outcome& out, std::int64_t limit) {
  Sink sink;
  AttemptCollector collector(sink, QStringLiteral("fuzz"), limit);
  for (const auto& [step, data] : out.steps) {
    if (collector.ended()) break;
    if (step == Step::head) collector.attemptHead(out.status, out.headers, out.reason);
    if (step == Step::data) collector.attemptData(data);
    if (step == Step::finished) collector.attemptFinished();
    if (step == Step::malformed || step == Step::headTooLarge) {
      collector.attemptFailed(TransportFailure(TransportFailureKind::badResponse, std::nullopt));
    }
  }
  if (!collector.ended() && out.endedAtClose) collector.attemptFinished();

  if (sink.answer) {
    check(out.end == Step::finished && out.body.size() <= limit);
    check(sink.answer->statusCode == out.status && sink.answer->body == out.body);
    try {
      (void)HttpPipeline::decodeBody(sink.answer->headers, sink.answer->body);
    } catch (const TransportFailure&) {
    }
  }
  if (out.body.size() > limit) check(sink.failed && sink.sizeLimit && !sink.answer);
  if (out.end == Step::finished && out.body.size() <= limit) check(sink.answer.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kFixed = 4;
  if (size < kFixed) return 0;
  const bool headRequest = data[0] & 1;
  HttpAnswerReader::Limits limits;
  if (data[0] & 2) limits = {16 + 4 * qsizetype(data[2]), data[2] % 17, 3 + qsizetype(data[2] % 61)};
  const std::int64_t limit = std::int64_t(data[1]) * kLimitUnit;
  const std::size_t count = 1 + data[3] % kMaxPieceLengths;
  if (size < kFixed + count) return 0;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < count; ++i) lengths.push_back(std::size_t(data[kFixed + i]) + 1);
  const QByteArrayView bytes(reinterpret_cast<const char*>(data) + kFixed + count,
                             qsizetype(size - kFixed - count));

  std::vector<QByteArrayView> pieces;
  for (qsizetype at = 0, i = 0; at < bytes.size(); ++i) {
    const auto length = std::min(qsizetype(lengths[std::size_t(i) % count]), bytes.size() - at);
    pieces.push_back(bytes.sliced(at, length));
    at += length;
  }
  const Outcome split = read(pieces, headRequest, limits);
  const Outcome whole = read({bytes}, headRequest, limits);

  for (const Outcome* out : {&split, &whole}) {
    check(out->consumed <= bytes.size());
    if (out->end != Step::finished) continue;
    check(out->sawHead);
    if (bodiless(*out, headRequest)) check(out->body.isEmpty());
    // A length-framed body is the bytes just before where the reader stopped.
    const auto length = out->headers.value("Content-Length");
    if (length && !out->headers.contains("Transfer-Encoding") && !bodiless(*out, headRequest)) {
      check(out->body.size() == length->trimmed().toLongLong());
      check(out->body == bytes.sliced(qsizetype(out->consumed) - out->body.size(), out->body.size()));
    }
    if (!out->endedAtClose) check(out->body.size() < out->consumed);
  }

  check(split.end == whole.end && split.endedAtClose == whole.endedAtClose && split.sawHead == whole.sawHead);
  check(split.status == whole.status && split.reason == whole.reason && sameHeaders(split.headers, whole.headers));
  check(split.body == whole.body && split.consumed == whole.consumed);

  collect(split, limit);
  return 0;
}
