/*
 * Reads a text once from left to right, gathering characters in a buffer that is cut into a run at
 * each tag that switches between plain and bold.
 */
#include "widgets/markup/arb_parser.h"

namespace tovrin {

namespace {

bool tagAt(const QString& text, qsizetype i, QLatin1StringView tag) {
  return text.size() - i >= tag.size() && QStringView(text).mid(i, tag.size()).compare(tag, Qt::CaseInsensitive) == 0;
}

}  // namespace

std::vector<ArbItem> parseArb(const QString& text) {
  static constexpr QLatin1StringView kOpen("<b>");
  static constexpr QLatin1StringView kClose("</b>");
  std::vector<ArbItem> items;
  QString buffer;
  bool bold = false;
  auto flush = [&](ArbItemType type) {
    // Skipping an empty buffer keeps empty runs out: "<b></b>" gives no item.
    if (!buffer.isEmpty()) {
      items.push_back({buffer, type});
      buffer.clear();
    }
  };
  qsizetype i = 0;
  while (i < text.size()) {
    if (tagAt(text, i, kOpen)) {
      if (bold) {
        // The buffer is not cut here, so "a<b>b<B>c</b>" gives plain "a" and bold "b<b>c", with
        // the inner tag in lower case.
        buffer += kOpen;
      } else {
        flush(ArbItemType::plain);
      }
      i += kOpen.size();
      bold = true;
    } else if (tagAt(text, i, kClose)) {
      if (bold) {
        flush(ArbItemType::bold);
      } else {
        buffer += kClose;
      }
      i += kClose.size();
      bold = false;
    } else {
      buffer += text.at(i);
      ++i;
    }
  }
  flush(bold ? ArbItemType::bold : ArbItemType::plain);
  return items;
}

}  // namespace tovrin
