#pragma once

#include <QString>
#include <vector>

namespace tovrin {

enum class ArbItemType { plain, bold };

// One run of text (never empty) and how it is drawn.
struct ArbItem {
  QString text;
  ArbItemType type = ArbItemType::plain;
  friend bool operator==(const ArbItem&, const ArbItem&) = default;
};

// Splits a text at "<b>" and "</b>" (any letter case) into plain and bold runs. Tags do not
// nest: an inner "<b>" or a stray "</b>" is text; an unclosed "<b>" makes the rest bold. No
// other markup exists, so outside text can never inject formatting.
std::vector<ArbItem> parseArb(const QString& text);

}  // namespace tovrin
