/*
 * Copies a cpp-httplib request into the backend's own type and an answer back into the library's,
 * so that request handlers need not know the library.
 */
#include "httplib_bridge.h"

namespace tovrin::devbackend {

HttpRequest fromHttplib(const httplib::Request& request) {
  HttpRequest out;
  out.method = request.method;
  out.path = request.path;
  for (const auto& [name, value] : request.params) out.query.emplace(name, value);
  for (const auto& [name, value] : request.headers) {
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
      out.headers.emplace_back(name, value);
    }
  }
  out.body = request.body;
  // Any value that is not a real port becomes 0, the "not known" of HttpRequest.
  out.remotePort = request.remote_port > 0 ? request.remote_port : 0;
  return out;
}

void toHttplib(const HttpResponse& answer, httplib::Response& response) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (answer.dropConnection) {
    // A provider that gives nothing makes the server close the connection mid-answer.
    response.set_content_provider(
        1, answer.contentType, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  // An empty body sets no content, so its contentType is not sent either.
  if (!answer.body.empty()) response.set_content(answer.body, answer.contentType);
}

}  // namespace tovrin::devbackend
