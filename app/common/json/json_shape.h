#pragma once

#include <cstdint>
#include <string_view>

namespace tovrin::json {

// What JSON text from outside may hold before it is parsed.
struct ShapeLimits {
  // Arrays and objects inside one another.
  int maxDepth;
  // Values of any kind, member names included: each costs a parsed value or string alike.
  std::int64_t maxValues;
};

enum class Shape { within, tooDeep, tooManyValues };

// Checks JSON text against `limits` by scanning its bytes without building anything, so hostile
// text is refused before a parsed value exists: deep nesting ([[[[...) whose copies, comparisons
// and text forms would recurse once per level, or millions of tiny values ([0,0,0,...) whose
// document takes many times the text's size and seconds to build. Stops at the first excess.
// Text that is no JSON passes here and is refused by the parser.
Shape checkShape(std::string_view bytes, ShapeLimits limits);

}  // namespace tovrin::json
