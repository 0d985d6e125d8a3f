#pragma once

#include <stdexcept>

namespace tovrin {

// Outside text (a document, a link, an event) that cannot be read; the message says why.
class FormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tovrin
