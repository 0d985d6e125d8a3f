/*
 * Builds the answers the routes give and reads single values out of requests. Error answers go
 * through json(), and the longer html() overloads start from the plain page and insert forms and a
 * link before its closing tags. Caller text placed in a page is escaped on the way in. formField()
 * rescans the posted body on each call and keeps no parsed copy.
 */
#include "http_message.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace tovrin::devbackend {

namespace {

// Each input character is looked at once, so the ampersand of a replacement is not escaped again.
// Apostrophes pass unchanged, which is why attributes built from this text must stay in double
// quotes.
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
    // When a header is repeated, the first one in the list is returned.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpRequest::param(const std::string& name) const {
  // Names are case-sensitive here, unlike those of headers. For a repeated name, a multimap's find
  // may return any of its entries, so callers must not count on the first.
  auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

HttpResponse HttpResponse::json(const Json& body, int status) {
  HttpResponse response;
  response.status = status;
  // Indent -1 gives compact output on one line. The `replace` handler turns invalid UTF-8 into
  // U+FFFD, where the default handler would throw while the answer is being built.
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
  // The empty list selects the overload with forms, which then adds only the link.
  return html(title, text, {}, href, linkText);
}

HttpResponse HttpResponse::html(const std::string& title, const std::string& text, const std::vector<Form>& forms,
                                const std::string& href, const std::string& linkText) {
  HttpResponse response = html(title, text);
  std::string extra;
  for (const Form& form : forms) {
    extra += "<form method=\"post\" action=\"" + escapeHtml(form.action) + "\">";
    for (const auto& [name, value] : form.fields) {
      // The field's name is both the visible label and the key the browser posts, the one
      // formField() is asked for later.
      extra += "<label>" + escapeHtml(name) + " <input type=\"text\" name=\"" + escapeHtml(name) + "\" value=\"" +
               escapeHtml(value) + "\"></label> ";
    }
    extra += "<button type=\"submit\">" + escapeHtml(form.button) + "</button></form>";
  }
  if (!href.empty()) extra += "<p><a href=\"" + escapeHtml(href) + "\">" + escapeHtml(linkText) + "</a></p>";
  // The insertion point is 14 characters before the end, the length of the closing tags, so the
  // plain page must keep ending in exactly that text.
  response.body.insert(response.body.size() - std::string("</body></html>").size(), extra);
  return response;
}

std::optional<std::string> formField(const std::string& body, const std::string& name) {
  const auto decode = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        // A percent sign counts as an escape only with two hex digits after it, so "100%" stays as
        // it is. Each escape yields one byte; a multi-byte UTF-8 character comes together from
        // consecutive escapes. The casts are needed because isxdigit is undefined for negative
        // char values.
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::size_t start = 0;
  // With "a=1&b" the passes start at 0 and 4, and the next start, 6, is past the size of 5 and
  // ends the loop. A start equal to the size is allowed and reads an empty pair.
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    // The pair is split before decoding, so an encoded separator stays in the value: "k=a%3Db"
    // gives "a=b" for k. The first matching pair wins.
    if (decode(pair.substr(0, equals)) == name) {
      // A name without an equals sign is present with an empty value, which differs from the
      // nullopt of an absent field.
      return equals == std::string::npos ? std::string() : decode(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace tovrin::devbackend
