#pragma once

#include "kelvo/transport/http_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// Attack surface: every byte a server (or anyone between it and a plain-HTTP request) sends
// arrives here. The head is bounded while it arrives (Limits: 64 KiB, 100 fields, chunk-size
// lines of 1 KiB), so a hostile server can make the reader hold no more than that beyond the
// body; body size is the caller's limit, counted on the data steps.
namespace tovrin::kelvo {

// An HTTP header name or method: one or more token characters.
bool isHttpToken(QByteArrayView text);

// What the head of an answer may take before the answer is refused.
struct HttpAnswerLimits {
  // Status line and header fields together (interim answers and trailers included).
  qsizetype headBytes = 64 * 1024;
  int headFields = 100;
  // A chunk-size line with its extensions.
  qsizetype chunkLineBytes = 1024;
};

// Reads one HTTP/1.1 answer from a connection's bytes as they arrive, in any pieces: the status
// line and header fields, interim answers (1xx other than 101) skipped, then a body framed by
// Content-Length, by chunks (trailers read and dropped) or by the close of the connection.
// Strict where readers are known to disagree: a CR that ends no line, a NUL, or another control
// (HTAB aside) in the status line or a field value makes the answer malformed; an obsolete
// line folding is read as one blank.
// It owns no socket: the caller appends what arrived and takes steps until `needMore`.
class HttpAnswerReader {
 public:
  enum class Step {
    // Nothing more can be read from what was appended.
    needMore,
    // The head is complete: status(), headers() and reason() hold it.
    head,
    // Body bytes: takeData() hands them over.
    data,
    // The answer is complete. Further steps keep saying so.
    finished,
    // Bytes that are no HTTP/1.1 answer. Further steps keep saying so.
    malformed,
    // The head (or the trailers) outgrew its limits. Further steps keep saying so.
    headTooLarge,
  };

  using Limits = HttpAnswerLimits;

  // A HEAD request's answer has no body whatever its header fields say.
  explicit HttpAnswerReader(bool headRequest = false, Limits limits = {});

  void append(QByteArrayView bytes);
  Step next();
  // The body bytes of the last `data` step.
  QByteArray takeData() { return std::exchange(data_, QByteArray()); }

  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  const QString& reason() const { return reason_; }

  // The body runs until the server closes the connection: a close now completes the answer.
  bool bodyEndsAtClose() const { return phase_ == Phase::untilClose; }
  // A finished answer left the connection fit for another request: the server keeps it open and
  // sent nothing beyond the answer.
  bool connectionReusable() const { return phase_ == Phase::done && keepAlive_ && buffer_.isEmpty(); }
  // Bytes appended so far, and those the answer took (the rest waits in the buffer).
  std::int64_t received() const { return received_; }
  std::int64_t consumed() const { return received_ - buffer_.size(); }

 private:
  enum class Phase {
    statusLine,
    headers,
    lengthBody,
    untilClose,
    chunkSize,
    chunkData,
    chunkEnd,
    trailers,
    done,
    failed,
  };

  Step step();
  std::optional<QByteArray> takeLine(qsizetype budget, Step& failure);
  Step headLine(const QByteArray& line);
  void flushField();
  Step beginBody();
  std::optional<std::int64_t> contentLength() const;
  Step fail(Step failure);

  bool headRequest_;
  Limits limits_;
  Phase phase_ = Phase::statusLine;
  Step failure_ = Step::malformed;
  QByteArray buffer_;
  QByteArray data_;
  std::int64_t received_ = 0;
  qsizetype headerBytes_ = 0;
  int headerFields_ = 0;
  int status_ = 0;
  bool http10_ = false;
  bool keepAlive_ = false;
  QString reason_;
  Headers headers_;
  // The field read last, kept open while folded lines may continue it.
  std::optional<Headers::Entry> folding_;
  std::int64_t remaining_ = 0;
};

}  // namespace tovrin::kelvo
