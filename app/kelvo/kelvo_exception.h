#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

namespace tovrin::kelvo {

// The API client's one failure type: a backend error code or a client code ("HTTP_" + status,
// "EMPTY_RESPONSE", "INVALID_RESPONSE"), a text, and the HTTP status when there was an answer.
class KelvoException : public std::exception {
 public:
  KelvoException(QString code, QString message, std::optional<int> statusCode = std::nullopt);

  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  std::optional<int> statusCode() const { return statusCode_; }

  QString toString() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString code_;
  QString message_;
  std::optional<int> statusCode_;
  std::string what_;
};

// The object under "error" in an error answer.
class ApiError {
 public:
  ApiError(QString code, QString message, nlohmann::ordered_json meta = nlohmann::ordered_json::object());

  // Code and message with their defaults, and where the meta object lies (null when absent).
  struct Head {
    QString code;
    QString message;
    const nlohmann::ordered_json* meta = nullptr;
  };

  // None when a present value has the wrong type.
  static std::optional<ApiError> fromJson(const nlohmann::ordered_json& json);
  // The same check without copying meta out of the answer.
  static std::optional<Head> readHead(const nlohmann::ordered_json& json);
  nlohmann::ordered_json toJson() const;
  QString toString() const;

  const QString& code() const { return code_; }
  const QString& message() const { return message_; }
  const nlohmann::ordered_json& meta() const { return meta_; }

  bool operator==(const ApiError& other) const;
  std::size_t hash() const;

 private:
  QString code_;
  QString message_;
  nlohmann::ordered_json meta_;
};

// {"error": ApiError}.
class ApiErrorEnvelope {
 public:
  explicit ApiErrorEnvelope(ApiError error) : error_(std::move(error)) {}
  // None when "error" is absent, null, not an object or unreadable.
  static std::optional<ApiErrorEnvelope> fromJson(const nlohmann::ordered_json& json);
  // The error's code and message by the same rules, copying nothing else out of the answer.
  static std::optional<ApiError::Head> readHead(const nlohmann::ordered_json& json);
  const ApiError& error() const { return error_; }
  QString toString() const;
  bool operator==(const ApiErrorEnvelope& other) const { return error_ == other.error_; }

 private:
  ApiError error_;
};

}  // namespace tovrin::kelvo
