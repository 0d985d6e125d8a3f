// The HTTP/1.1 answer reader on its own: framing, interim answers, limits and malformed input,
// each read in one piece and again byte by byte (a connection may deliver any split).
#include "kelvo/transport/http_answer_reader.h"

#include <gtest/gtest.h>

namespace tovrin::kelvo {
namespace {

using Step = HttpAnswerReader::Step;

// The defaults describe an answer of which nothing has been read. A status of 0 therefore means
// that the reader stopped before it reported a head.
struct Read {
  Step end = Step::needMore;
  int status = 0;
  QByteArray body;
  bool reusable = false;
  bool endsAtClose = false;
};

// Plays the connection's part: it appends a piece, takes steps until the reader asks for more, and
// goes on until a final step or the end of the bytes. The pieces are views into the given array,
// which outlives the reader.
Read readAll(const QByteArray& bytes, bool headRequest, qsizetype pieceSize) {
  HttpAnswerReader reader(headRequest);
  Read out;
  qsizetype at = 0;
  // A step other than needMore, head or data is final and stops the feeding. The std::min in the
  // body shortens the last piece when the size does not divide evenly.
  for (; at < bytes.size() && out.end == Step::needMore; at += pieceSize) {
    reader.append(QByteArrayView(bytes).sliced(at, std::min(pieceSize, bytes.size() - at)));
    // One piece can hold a head, some data and the end together, so the steps are drained before
    // more bytes are appended.
    for (Step step = reader.next(); step != Step::needMore; step = reader.next()) {
      if (step == Step::head) {
        out.status = reader.status();
      } else if (step == Step::data) {
        out.body += reader.takeData();
      } else {
        out.end = step;
        // This leaves the inner loop only. The outer increment still runs, so afterwards "at"
        // points to the first byte that has not been fed.
        break;
      }
    }
  }
  // What the server sent after the answer still arrives, and tells about the connection.
  if (at < bytes.size()) reader.append(QByteArrayView(bytes).sliced(at));
  // Asked after the leftover bytes went in, because they count. In "xHTTP/1.1" read byte by byte
  // the answer is finished at "x", and only the bytes behind it show that the connection can't be
  // used again.
  out.reusable = reader.connectionReusable();
  out.endsAtClose = reader.bodyEndsAtClose();
  return out;
}

// Answers built on this have a complete, valid head. A fault in their chunks thus comes after the
// head was reported, and the expected status is 200 instead of 0.
QByteArray chunkedHead() { return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"; }

TEST(HttpAnswerReader, FramesEveryKindOfAnswerAlikeInAnySplit) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool head = false;
    // The defaults suit an answer that is read to its end, so such rows may stop at the body. Rows
    // for failing input name their end and status.
    Step end = Step::finished;
    int status = 200;
    QByteArray body;
    // Compared only when the answer finishes; the value in a row that ends otherwise has no
    // effect.
    bool reusable = true;
  };
  const QByteArray manyFields = [] {
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    // Runs from X-F0 to X-F100, which is 101 short fields. Their total size is far below 64 KiB,
    // so the row exercises the limit on the number of fields and not the one on bytes.
    for (int i = 0; i < 101; ++i) head += "X-F" + QByteArray::number(i) + ": v\r\n";
    return head + "\r\n";
  }();
  // In the chunk row, "5;x=y" announces five bytes and its extension is ignored, "1 " with a
  // trailing blank adds "!", and "0" leads to the trailer, giving "hello!". In the overrun row the
  // size is 1 but two letters follow: the first "z" is still delivered, and the second stands
  // where the line end belongs. The rows for an overlong chunk line and an overlong head contain
  // no end for that line, so the reader has to refuse while it is still waiting for one.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, Step::finished, 200, "hello"},
      {"chunks, extension, trailer",
       chunkedHead() + "5;x=y\r\nhello\r\n1 \r\n!\r\n0\r\nX-T: 1\r\n\r\n", false, Step::finished, 200, "hello!"},
      {"interim answers skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n"
                                  "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       false, Step::finished, 201, "ok"},
      {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, Step::finished, 200, ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, Step::finished, 304, ""},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx", false, Step::finished, 200, "x"},
      {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", false, Step::finished,
       200, "x", false},
      {"bytes beyond the answer", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP/1.1", false, Step::finished, 200,
       "x", false},
      {"chunked in a second field",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", false,
       Step::finished, 200, "z"},
      {"chunks and a length: chunks, connection dropped",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", false,
       Step::finished, 200, "z", false},
      // Bodies that end with the connection: everything so far, never finished by the bytes.
      {"HTTP/1.0 without length", "HTTP/1.0 200 OK\r\n\r\nabc", false, Step::needMore, 200, "abc", false},
      {"last coding not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n1\r\nz", false,
       Step::needMore, 200, "1\r\nz", false},
      {"HTTP/2 status line", "HTTP/2 200 OK\r\n\r\n", false, Step::malformed, 0},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", false, Step::malformed, 0},
      {"status glued to reason", "HTTP/1.1 200OK\r\n\r\n", false, Step::malformed, 0},
      {"blank in a name", "HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n", false, Step::malformed, 0},
      {"length not digits", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", false, Step::malformed, 0},
      {"lengths disagree", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy", false,
       Step::malformed, 0},
      {"chunk size with 0x", chunkedHead() + "0x1\r\nz\r\n0\r\n\r\n", false, Step::malformed, 200},
      {"chunk size with a sign", chunkedHead() + "+1\r\nz\r\n0\r\n\r\n", false, Step::malformed, 200},
      {"last chunk as -0", chunkedHead() + "-0\r\n\r\n", false, Step::malformed, 200},
      {"chunk size missing", chunkedHead() + ";x\r\n", false, Step::malformed, 200},
      {"chunk data overruns", chunkedHead() + "1\r\nzz\r\n0\r\n\r\n", false, Step::malformed, 200, "z"},
      {"chunk line over 1 KiB", chunkedHead() + "1;" + QByteArray(1100, 'e'), false, Step::malformed, 200},
      {"101 header fields", manyFields, false, Step::headTooLarge, 0},
      {"head over 64 KiB before its end", "HTTP/1.1 200 OK\r\nX: " + QByteArray(70'000, 'v'), false,
       Step::headTooLarge, 0},
  };
  for (const auto& c : cases) {
    // The whole answer at once and single bytes are the two extremes. Single bytes also split CR
    // from LF and cut through chunk sizes.
    for (const qsizetype piece : {c.bytes.size(), qsizetype(1)}) {
      SCOPED_TRACE(::testing::Message() << c.name << " in pieces of " << piece);
      const Read read = readAll(c.bytes, c.head, piece);
      EXPECT_EQ(read.end, c.end);
      EXPECT_EQ(read.status, c.status);
      EXPECT_EQ(read.body, c.body);
      if (c.end == Step::finished) EXPECT_EQ(read.reusable, c.reusable);
      // Here needMore is the right result only for a body without its own end. The reader must
      // then say that the closing of the connection completes it, or the caller could not tell it
      // from a cut-off answer.
      if (c.end == Step::needMore) EXPECT_TRUE(read.endsAtClose);
    }
  }
}

// Where HTTP readers are known to disagree, this one refuses: a CR that ends no line, a NUL or
// another control would let a server (or anyone on a plain-HTTP path) show this client other
// fields than a proxy or log saw. Connection fields are read as one list in which "close" wins.
TEST(HttpAnswerReader, RefusesControlsReadsFoldsAndHonoursEveryConnectionField) {
  struct Case {
    const char* name;
    QByteArray head;
    // Rows that are refused set this to malformed; the others are read to the end, and their
    // reusable value is compared as well.
    Step end = Step::finished;
    // A field the head must carry, with its value, when the answer is read.
    const char* field = nullptr;
    // Meaningful only together with a field name. Rows about the connection pass a null name and
    // leave this empty.
    QByteArray value;
    bool reusable = true;
  };
  // Completes a head and declares an empty body, so an acceptable answer finishes right after its
  // head. Any failure then comes from the line placed before it.
  const QByteArray empty = "Content-Length: 0\r\n\r\n";
  // A QByteArray made from a string literal ends at the first NUL, so the text is written with "@"
  // and the byte is put in afterwards.
  const auto withNul = [](QByteArray text) { return text.replace('@', '\0'); };
  // The folded row shows how continuation lines join: each line break with the blanks around it
  // becomes one blank and the blank at the very end goes, which gives "one two three". In the
  // connection rows, "close" counts in any letter case, in any position of a list and in any of
  // the fields, but "x-closed" is a different token. An HTTP/1.0 answer is reusable only with
  // keep-alive and without close.
  const Case cases[] = {
      {"bare CR in the status line hides the next field",
       "HTTP/1.1 200 OK\rConnection: close\r\n" + empty, Step::malformed},
      {"bare CR inside a field value", "HTTP/1.1 200 OK\r\nX-A: 1\rX-B: 2\r\n" + empty, Step::malformed},
      {"CR CR LF", "HTTP/1.1 200 OK\r\nX-A: 1\r\r\n" + empty, Step::malformed},
      {"NUL in a value", withNul("HTTP/1.1 200 OK\r\nX-A: a@b\r\n") + empty, Step::malformed},
      {"NUL in the reason", withNul("HTTP/1.1 200 O@K\r\n") + empty, Step::malformed},
      {"other control in a value", "HTTP/1.1 200 OK\r\nX-A: a\x01z\r\n" + empty, Step::malformed},
      {"DEL in a value", "HTTP/1.1 200 OK\r\nX-A: a\x7f\r\n" + empty, Step::malformed},
      {"control in the reason", "HTTP/1.1 200 O\x0bK\r\n" + empty, Step::malformed},
      {"bare CR in a trailer", chunkedHead() + "0\r\nX-T: 1\rX-U: 2\r\n\r\n", Step::malformed},
      {"bare CR in a chunk size", chunkedHead() + "1\r;x\r\nz\r\n0\r\n\r\n", Step::malformed},
      {"version that is no digit", "HTTP/1.x 200 OK\r\n" + empty, Step::malformed},
      {"blank between name and colon", "HTTP/1.1 200 OK\r\nX-A : 1\r\n" + empty, Step::malformed},
      {"folding before any field", "HTTP/1.1 200 OK\r\n X-A: 1\r\n" + empty, Step::malformed},
      {"tab inside a value is kept", "HTTP/1.1 200 OK\r\nX-A: a\tb\r\n" + empty, Step::finished, "X-A", "a\tb"},
      {"blanks and tabs around a value", "HTTP/1.1 200 OK\r\nX-A:\t a \t\r\n" + empty, Step::finished, "X-A", "a"},
      {"obs-text in a value is kept", "HTTP/1.1 200 OK\r\nX-A: caf\xe9\r\n" + empty, Step::finished, "X-A",
       "caf\xe9"},
      {"folded value reads as one blank", "HTTP/1.1 200 OK\r\nX-A: one\r\n \t two\r\n\tthree \r\n" + empty,
       Step::finished, "X-A", "one two three"},
      {"folding that carries a control", "HTTP/1.1 200 OK\r\nX-A: one\r\n t\x02wo\r\n" + empty, Step::malformed},
      {"a later close wins", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\n" + empty,
       Step::finished, nullptr, {}, false},
      {"close inside a list", "HTTP/1.1 200 OK\r\nConnection: Upgrade, CLOSE \r\n" + empty, Step::finished, nullptr,
       {}, false},
      {"close folded into the field", "HTTP/1.1 200 OK\r\nConnection: keep-alive,\r\n close\r\n" + empty,
       Step::finished, nullptr, {}, false},
      {"a token that merely contains close", "HTTP/1.1 200 OK\r\nConnection: x-closed\r\n" + empty,
       Step::finished},
      {"HTTP/1.0 kept alive by a later field", "HTTP/1.0 200 OK\r\nConnection: x\r\nConnection: Keep-Alive\r\n" +
                                                   empty,
       Step::finished},
      {"HTTP/1.0 keep-alive and close", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\n" + empty,
       Step::finished, nullptr, {}, false},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\n" + empty, Step::finished, nullptr, {}, false},
  };
  for (const auto& c : cases) {
    for (const qsizetype piece : {c.head.size(), qsizetype(1)}) {
      SCOPED_TRACE(::testing::Message() << c.name << " in pieces of " << piece);
      HttpAnswerReader reader;
      Step end = Step::needMore;
      // Stays empty if no head was reported or the field is absent, which differs from a field
      // that is present with an empty value.
      std::optional<QByteArray> value;
      for (qsizetype at = 0; at < c.head.size() && end == Step::needMore; at += piece) {
        reader.append(QByteArrayView(c.head).sliced(at, std::min(piece, c.head.size() - at)));
        for (Step step = reader.next(); step != Step::needMore; step = reader.next()) {
          if (step == Step::head) {
            // Taken at the head step, before the reader moves on to the body.
            if (c.field) value = reader.headers().value(c.field);
            continue;
          }
          if (step == Step::data) continue;
          end = step;
          break;
        }
      }
      // The end step and the field are compared for both piece sizes, so folding has to work even
      // when a line's end arrives before the blank that continues it.
      EXPECT_EQ(end, c.end);
      if (c.field) EXPECT_EQ(value, std::optional<QByteArray>(c.value));
      if (c.end == Step::finished) EXPECT_EQ(reader.connectionReusable(), c.reusable);
    }
  }
}

// One append holds an interim and a final answer, and a single head step covers both. Fields of
// the interim answer must not leak into the final header set.
TEST(HttpAnswerReader, KeepsTheFinalHeadAndSaysSoOnceFinished) {
  HttpAnswerReader reader;
  reader.append("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                "Content-Length: 0\r\n\r\n");
  ASSERT_EQ(reader.next(), Step::head);
  EXPECT_EQ(reader.status(), 404);
  EXPECT_EQ(reader.reason(), QStringLiteral("Not Found"));
  EXPECT_FALSE(reader.headers().contains("X-Interim"));
  EXPECT_EQ(reader.headers().value("content-type"), QByteArray("text/plain"));
  EXPECT_EQ(reader.next(), Step::finished);
  // Asking again after the end repeats the same step, so a caller may call next() once too often
  // without harm.
  EXPECT_EQ(reader.next(), Step::finished);
  // The counts agree when no byte is left over, that is, when nothing followed the answer.
  EXPECT_EQ(reader.consumed(), reader.received());
}

}  // namespace
}  // namespace tovrin::kelvo
