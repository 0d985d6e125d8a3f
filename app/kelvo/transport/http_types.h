#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "common/time/instant.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tovrin::kelvo {

// Header list with case-insensitive names; keeps insertion order and the caller's spelling.
class Headers {
 public:
  using Entry = std::pair<QByteArray, QByteArray>;

  Headers() = default;
  Headers(std::initializer_list<Entry> entries);

  bool contains(QByteArrayView name) const;
  std::optional<QByteArray> value(QByteArrayView name) const;
  // Replaces every header of that name (any case) by one entry.
  void set(QByteArrayView name, QByteArrayView value);
  void setIfAbsent(QByteArrayView name, QByteArrayView value);
  // Keeps earlier headers of that name (answers may repeat a header).
  void add(QByteArrayView name, QByteArrayView value) { entries_.emplace_back(name.toByteArray(), value.toByteArray()); }
  void remove(QByteArrayView name);
  // Removes every header of that name and hands back their values in order.
  std::vector<QByteArray> take(QByteArrayView name);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// The body the pipeline decoded: nothing, parsed JSON or UTF-8 text.
struct NoBody {
  bool operator==(const NoBody&) const = default;
};
using DecodedBody = std::variant<NoBody, nlohmann::ordered_json, QString>;

// Per-request values interceptors hand to later stages.
using ExtraValue = std::variant<std::int64_t, QString>;

// One request as it travels through the pipeline.
struct RequestOptions {
  QByteArray method = "GET";
  // Base URL without a trailing "/", e.g. "https://host/api/v1".
  QString baseUrl;
  // Path relative to the base, already encoded, starting with "/".
  QString path;
  // Already-encoded query ("a=1&b=2"), empty for none.
  QString query;
  Headers headers;
  // Request body bytes (JSON text for the API), none for body-less requests.
  std::optional<QByteArray> body;
  // The JSON the body was written from; the failover adapter reads it for its hedging rule.
  std::optional<nlohmann::ordered_json> data;
  std::map<std::string, ExtraValue> extra;
  // A success answer must be empty or a JSON object; anything else fails without answer.
  bool expectsObject = false;
  // Which statuses count as success; empty means 200..299.
  std::function<bool(int)> validateStatus;
  // 0 means no redirects are followed.
  int maxRedirects = 0;
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds receiveTimeout{0};

  // base + path + "?" + query.
  QUrl uri() const;
  bool acceptsStatus(int status) const;
};

// What an adapter hands back: the raw answer.
struct HttpResponse {
  int statusCode = 0;
  Headers headers;
  QString statusMessage;
  QByteArray body;
};

// The answer the pipeline hands to its callers: the raw answer plus its decoded body.
struct ApiResponse {
  int statusCode = 0;
  Headers headers;
  DecodedBody data;
};

enum class TransportFailureKind {
  connectionTimeout,
  sendTimeout,
  receiveTimeout,
  badCertificate,
  badResponse,
  cancel,
  connectionError,
  unknown,
};

const char* transportFailureKindName(TransportFailureKind kind);

// The time a Date field gives, in the form every server sends ("Sun, 06 Nov 1994 08:49:37 GMT");
// none for any other text.
std::optional<Instant> parseHttpDate(QByteArrayView value);

// What lies under a failure, if anything; never a text from the network stack. `shape`: an
// answer whose JSON nests deeper or holds more values than the client reads.
enum class FailureCause { none, tls, format, shape, other };

// A request that got no usable answer. Its text is always built here (kind, host, status),
// never taken from the network stack, whose texts carry the whole URL.
class TransportFailure : public std::exception {
 public:
  TransportFailure(TransportFailureKind kind, std::optional<QString> message,
                   FailureCause cause = FailureCause::none);

  TransportFailureKind kind() const { return kind_; }
  const std::optional<QString>& message() const { return message_; }
  FailureCause cause() const { return cause_; }
  // The answer, when the server gave one (with its decoded body once the pipeline decoded it).
  // Shared, so the failure is copied on its way to the caller without copying the answer.
  const std::shared_ptr<const ApiResponse>& response() const { return response_; }
  void setResponse(ApiResponse response) { response_ = std::make_shared<const ApiResponse>(std::move(response)); }

  // Set once any byte of the request may have left the client: the server may have acted on it.
  bool requestMayHaveArrived() const { return mayHaveArrived_; }
  void setRequestMayHaveArrived() { mayHaveArrived_ = true; }

  // Handshake or certificate failure, or a connection that could not be made: nothing of the
  // request can have reached the server.
  bool isConnectionLevel() const;

  const char* what() const noexcept override { return what_.c_str(); }

 private:
  TransportFailureKind kind_;
  std::optional<QString> message_;
  FailureCause cause_;
  std::shared_ptr<const ApiResponse> response_;
  bool mayHaveArrived_ = false;
  std::string what_;
};

}  // namespace tovrin::kelvo
