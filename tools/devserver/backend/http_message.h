#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::devbackend {

using Json = nlohmann::ordered_json;

// One request as the routes see it: the path already percent-decoded, without its query.
struct HttpRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's port: the requests of one connection share it; 0 when not known.
  int remotePort = 0;

  // Case-insensitive header lookup.
  std::optional<std::string> header(const std::string& name) const;
  std::optional<std::string> param(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // The connection closes before any of the body leaves: a client sees the link drop.
  bool dropConnection = false;

  static HttpResponse json(const Json& body, int status = 200);
  // The error envelope the client reads: {"error": {"code", "message"}}.
  static HttpResponse error(int status, const std::string& code, const std::string& message);
  // A button on a page that posts its form (text fields with their first values) to `action`.
  struct Form {
    std::string action;
    std::string button;
    std::vector<std::pair<std::string, std::string>> fields;
  };

  static HttpResponse html(const std::string& title, const std::string& text);
  // The same page with one link under the text (`href` escaped as an attribute).
  static HttpResponse html(const std::string& title, const std::string& text, const std::string& href,
                           const std::string& linkText);
  // The page with its forms under the text, then the link when `href` is not empty.
  static HttpResponse html(const std::string& title, const std::string& text, const std::vector<Form>& forms,
                           const std::string& href, const std::string& linkText);
};

// A field of a form the browser posted (application/x-www-form-urlencoded), decoded; none when the
// body does not carry it.
std::optional<std::string> formField(const std::string& body, const std::string& name);

}  // namespace tovrin::devbackend
