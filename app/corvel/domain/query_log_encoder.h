#pragma once

#include "common/json/json.h"
#include "corvel/models/query_log_row.h"

namespace tovrin::corvel {

// Reads one query-log event (a JSON object) into a row; throws FormatException with the exact
// message of the field that is wrong. Stateless.
class QueryLogEncoder {
 public:
  QueryLogRow convert(const Json& map) const;
};

// The text form of a decoded JSON value ("{src: 10.0.0.2, dst: null}"), used in the
// failure messages and before the event is parsed.
QString jsonTextForm(const Json& value);
// The type name of a decoded JSON value in the failure messages ("int", "String", ...).
QString jsonTypeName(const Json& value);

}  // namespace tovrin::corvel
