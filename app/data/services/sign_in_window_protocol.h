#pragma once

// The pipe between the client and its sign-in window program (tovrin_sign_in_window, beside the
// program): one JSON object a line, UTF-8, each way. The client writes one request and closes its
// end to close the window; the window program writes any number of log lines, then one answer
// (redirect, cancelled or unavailable), and ends. Compiled into both programs: only Qt Core and
// JSON here.

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

namespace tovrin::sign_in_window {

inline constexpr char kProgramName[] = "tovrin_sign_in_window";
// Longer lines are not the protocol's: the longest honest one is a redirect with two tokens.
inline constexpr qsizetype kMaxLineBytes = 64 * 1024;

struct Request {
  QUrl authorizationUrl;
  QUrl redirectUrl;
  QSize size;
};

enum class LogLevel { Info, Warning, Error };

// A log line of the window program; its fields are texts, numbers and booleans only.
struct LogLine {
  LogLevel level = LogLevel::Info;
  QString message;
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
};
// The window was sent to the redirect address: the whole address, fragment and all.
struct Redirect {
  QUrl url;
};
// The window was closed, or refused its start address.
struct Cancelled {};
// The browser cannot run here; the reason is for the log.
struct Unavailable {
  QString reason;
};
using Message = std::variant<LogLine, Redirect, Cancelled, Unavailable>;

// Each encoder gives one line, its newline included.
QByteArray encodeRequest(const Request& request);
std::optional<Request> decodeRequest(const QByteArray& line);
QByteArray encodeMessage(const Message& message);
std::optional<Message> decodeMessage(const QByteArray& line);

// What a log line of the window program says of an address: its scheme and host.
QString loggableAddress(const QUrl& url);

}  // namespace tovrin::sign_in_window
