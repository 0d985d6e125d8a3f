#pragma once

#include "http_message.h"

#include <httplib.h>

namespace tovrin::devbackend {

// Between cpp-httplib's request and response and ours; the connection's own fields
// (REMOTE_ADDR and the like) are not headers and are left out.
HttpRequest fromHttplib(const httplib::Request& request);
void toHttplib(const HttpResponse& answer, httplib::Response& response);

}  // namespace tovrin::devbackend
