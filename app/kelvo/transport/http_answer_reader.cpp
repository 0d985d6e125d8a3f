#include "kelvo/transport/http_answer_reader.h"

#include <algorithm>

namespace tovrin::kelvo {

namespace {

// Fifteen hex digits stay below 2^60: no size can overflow what is counted against it.
constexpr qsizetype kMaxChunkSizeDigits = 15;

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool sameName(QByteArrayView a, const char* b) { return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Controls other than HTAB have no place in a status line or a field value. CR and NUL above all:
// a reader that splits lines differently from ours would see other fields than we do.
bool hasControl(QByteArrayView text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

// Optional whitespace is blanks and tabs only.
QByteArrayView withoutBlanks(QByteArrayView text) {
  while (!text.isEmpty() && isBlank(text.front())) text = text.sliced(1);
  while (!text.isEmpty() && isBlank(text.back())) text.chop(1);
  return text;
}

// Whether a comma-separated list of tokens (in one field or several) names `token`, in any case.
bool listsToken(const std::vector<QByteArray>& fields, const char* token) {
  for (const QByteArray& field : fields) {
    for (const QByteArray& entry : field.split(',')) {
      if (sameName(withoutBlanks(entry), token)) return true;
    }
  }
  return false;
}

}  // namespace

bool isHttpToken(QByteArrayView text) { return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar); }

HttpAnswerReader::HttpAnswerReader(bool headRequest, Limits limits) : headRequest_(headRequest), limits_(limits) {}

void HttpAnswerReader::append(QByteArrayView bytes) {
  received_ += bytes.size();
  // Nothing after the end is part of this answer; it only tells the connection is unfit for reuse.
  buffer_.append(bytes);
}

HttpAnswerReader::Step HttpAnswerReader::next() {
  if (phase_ == Phase::done) return Step::finished;
  if (phase_ == Phase::failed) return failure_;
  return step();
}

HttpAnswerReader::Step HttpAnswerReader::fail(Step failure) {
  phase_ = Phase::failed;
  failure_ = failure;
  return failure;
}

HttpAnswerReader::Step HttpAnswerReader::step() {
  for (;;) {
    Step failure = Step::needMore;
    switch (phase_) {
      case Phase::statusLine:
      case Phase::headers:
      case Phase::trailers: {
        auto line = takeLine(limits_.headBytes - headerBytes_, failure);
        if (!line) return failure == Step::needMore ? failure : fail(failure);
        const Step result = headLine(*line);
        if (result != Step::needMore) return result;
        break;
      }
      case Phase::lengthBody:
      case Phase::chunkData: {
        if (buffer_.isEmpty()) return Step::needMore;
        const auto size = qsizetype(std::min<std::int64_t>(remaining_, buffer_.size()));
        data_ = buffer_.left(size);
        buffer_.remove(0, size);
        remaining_ -= size;
        if (remaining_ == 0) phase_ = phase_ == Phase::lengthBody ? Phase::done : Phase::chunkEnd;
        return Step::data;
      }
      case Phase::untilClose:
        if (buffer_.isEmpty()) return Step::needMore;
        data_ = std::exchange(buffer_, QByteArray());
        return Step::data;
      case Phase::chunkSize: {
        auto line = takeLine(limits_.chunkLineBytes, failure);
        if (!line) return failure == Step::needMore ? failure : fail(failure);
        // "1a" or "1a;name=value": hex digits only, no sign, prefix or blank inside.
        const qsizetype semicolon = line->indexOf(';');
        const QByteArray digits = (semicolon < 0 ? *line : line->first(semicolon)).trimmed();
        if (digits.isEmpty() || digits.size() > kMaxChunkSizeDigits ||
            !std::all_of(digits.begin(), digits.end(), isHexDigit)) {
          return fail(Step::malformed);
        }
        const std::int64_t size = digits.toLongLong(nullptr, 16);
        if (size == 0) {
          phase_ = Phase::trailers;
        } else {
          remaining_ = size;
          phase_ = Phase::chunkData;
        }
        break;
      }
      case Phase::chunkEnd: {
        auto line = takeLine(limits_.chunkLineBytes, failure);
        if (!line) return failure == Step::needMore ? failure : fail(failure);
        if (!line->isEmpty()) return fail(Step::malformed);
        phase_ = Phase::chunkSize;
        break;
      }
      case Phase::done:
        return Step::finished;
      case Phase::failed:
        return failure_;
    }
  }
}

// The next line without its line break; none while incomplete. A line longer than `budget` sets
// `failure` (the caller fails with it).
std::optional<QByteArray> HttpAnswerReader::takeLine(qsizetype budget, Step& failure) {
  const qsizetype end = buffer_.indexOf('\n');
  if (end < 0 ? buffer_.size() > budget : end + 1 > budget) {
    const bool chunkLine = phase_ == Phase::chunkSize || phase_ == Phase::chunkEnd;
    failure = chunkLine ? Step::malformed : Step::headTooLarge;
    return std::nullopt;
  }
  if (end < 0) return std::nullopt;
  QByteArray line = buffer_.left(end);
  buffer_.remove(0, end + 1);
  if (line.endsWith('\r')) line.chop(1);
  if (phase_ == Phase::statusLine || phase_ == Phase::headers || phase_ == Phase::trailers) headerBytes_ += end + 1;
  // A CR that ends no line, or a NUL, is refused wherever it stands: readers disagree on them.
  if (line.contains('\r') || line.contains('\0')) {
    failure = Step::malformed;
    return std::nullopt;
  }
  return line;
}

// One line of the head (or of the trailers): needMore to go on reading, else the step to return.
HttpAnswerReader::Step HttpAnswerReader::headLine(const QByteArray& line) {
  if (phase_ == Phase::statusLine) {
    // "HTTP/1.1 200 OK"
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || !isDigit(line[7]) || line[8] != ' ') {
      return fail(Step::malformed);
    }
    const QByteArray code = line.mid(9, 3);
    if (!std::all_of(code.begin(), code.end(), isDigit) || code[0] == '0' || (line.size() > 12 && line[12] != ' ')) {
      return fail(Step::malformed);
    }
    const QByteArrayView reason = QByteArrayView(line).sliced(std::min<qsizetype>(13, line.size()));
    if (hasControl(reason)) return fail(Step::malformed);
    status_ = code.toInt();
    http10_ = line[7] == '0';
    reason_ = QString::fromLatin1(reason);
    headers_ = Headers();
    folding_.reset();
    phase_ = Phase::headers;
    return Step::needMore;
  }
  if (!line.isEmpty()) {
    if (++headerFields_ > limits_.headFields) return fail(Step::headTooLarge);
    if (isBlank(line.front())) {
      // An obsolete line folding continues the field above; it reads as one blank. Before any
      // field there is nothing to continue.
      if (!folding_ || hasControl(line)) return fail(Step::malformed);
      const QByteArrayView more = withoutBlanks(line);
      if (!more.isEmpty()) folding_->second += (folding_->second.isEmpty() ? "" : " ") + more.toByteArray();
      return Step::needMore;
    }
    const qsizetype colon = line.indexOf(':');
    // No blank between name and colon, and a name that is a token.
    if (colon <= 0 || !isHttpToken(QByteArrayView(line).first(colon))) return fail(Step::malformed);
    const QByteArrayView value = QByteArrayView(line).sliced(colon + 1);
    if (hasControl(value)) return fail(Step::malformed);
    flushField();
    folding_.emplace(line.left(colon), withoutBlanks(value).toByteArray());
    return Step::needMore;
  }
  flushField();
  if (phase_ == Phase::trailers) {
    phase_ = Phase::done;
    return Step::finished;
  }
  // End of a head. Interim answers (100 Continue, 103) are skipped; their lines still count.
  if (status_ < 200 && status_ != 101) {
    phase_ = Phase::statusLine;
    return Step::needMore;
  }
  return beginBody();
}

// The field read last is complete once the next line is no folding of it. Trailers are read
// and dropped.
void HttpAnswerReader::flushField() {
  if (!folding_) return;
  if (phase_ == Phase::headers) headers_.add(folding_->first, folding_->second);
  folding_.reset();
}

HttpAnswerReader::Step HttpAnswerReader::beginBody() {
  // Every Connection field counts, and "close" anywhere wins over any "keep-alive".
  std::vector<QByteArray> connection;
  for (const auto& [name, value] : headers_.entries()) {
    if (sameName(name, "Connection")) connection.push_back(value);
  }
  keepAlive_ = !listsToken(connection, "close") && (!http10_ || listsToken(connection, "keep-alive"));

  // Every Transfer-Encoding field, as one list: the last coding says how the body ends.
  QByteArray codings;
  for (const auto& [name, value] : headers_.entries()) {
    if (sameName(name, "Transfer-Encoding")) codings += ',' + value;
  }
  const bool noBody = headRequest_ || status_ == 204 || status_ == 304 || status_ == 101;
  if (noBody) {
    phase_ = Phase::done;
  } else if (!codings.isEmpty()) {
    if (codings.split(',').last().trimmed().toLower() == "chunked") {
      phase_ = Phase::chunkSize;
      // Both framings at once is how answers are smuggled: this one is read, the connection dropped.
      if (headers_.contains("Content-Length")) keepAlive_ = false;
    } else {
      phase_ = Phase::untilClose;
      keepAlive_ = false;
    }
  } else if (const auto length = contentLength()) {
    if (*length < 0) return fail(Step::malformed);
    remaining_ = *length;
    phase_ = remaining_ == 0 ? Phase::done : Phase::lengthBody;
  } else {
    phase_ = Phase::untilClose;
    keepAlive_ = false;
  }
  return Step::head;
}

// None without the header; -1 for one that is malformed or repeated with other values.
std::optional<std::int64_t> HttpAnswerReader::contentLength() const {
  std::optional<std::int64_t> result;
  for (const auto& [name, value] : headers_.entries()) {
    if (!sameName(name, "Content-Length")) continue;
    bool ok = false;
    const QByteArray digits = value.trimmed();
    const std::int64_t length = digits.toLongLong(&ok);
    if (!ok || !std::all_of(digits.begin(), digits.end(), isDigit) || (result && *result != length)) return -1;
    result = length;
  }
  return result;
}

}  // namespace tovrin::kelvo
