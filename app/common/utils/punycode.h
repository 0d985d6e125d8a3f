#pragma once

#include <QString>
#include <optional>

namespace tovrin {

// RFC 3492 encoding of one label (without the "xn--" prefix). Basic code points keep their
// letter case. Nothing on overflow, which only absurdly long labels reach.
std::optional<QString> punycodeEncode(const QString& label);

// IDNA-style ASCII form of a name: labels split at the four dot forms, each label with a
// non-ASCII character replaced by "xn--" and its encoding, joined with ".". No case folding.
std::optional<QString> domainToAscii(const QString& name);

}  // namespace tovrin
