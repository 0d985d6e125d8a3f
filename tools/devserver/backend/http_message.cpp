#include "http_message.h"

#include <strings.h>

namespace tovrin::devbackend {

namespace {

std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> HttpRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpRequest::param(const std::string& name) const {
  auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

HttpResponse HttpResponse::json(const Json& body, int status) {
  HttpResponse response;
  response.status = status;
  response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return response;
}

HttpResponse HttpResponse::error(int status, const std::string& code, const std::string& message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = message;
  Json body = Json::object();
  body["error"] = std::move(error);
  return json(body, status);
}

HttpResponse HttpResponse::html(const std::string& title, const std::string& text) {
  HttpResponse response;
  response.contentType = "text/html; charset=utf-8";
  response.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
                  "</title></head><body><h1>" + escapeHtml(title) + "</h1><p>" + escapeHtml(text) +
                  "</p></body></html>";
  return response;
}

HttpResponse HttpResponse::html(const std::string& title, const std::string& text, const std::string& href,
                                const std::string& linkText) {
  HttpResponse response = html(title, text);
  const std::string link = "<p><a href=\"" + escapeHtml(href) + "\">" + escapeHtml(linkText) + "</a></p>";
  response.body.insert(response.body.size() - std::string("</body></html>").size(), link);
  return response;
}

}  // namespace tovrin::devbackend
