/*
 * Separates a leading flag from a server name and translates a flag into its two letters. All
 * checks work on whole code points, because a regional indicator takes two UTF-16 units in a
 * QString.
 */
#include "common/utils/server_name_presentation.h"

#include <QList>

#include "common/text/text.h"

namespace tovrin {

namespace {

constexpr char32_t kRegionalA = 0x1F1E6;
constexpr char32_t kRegionalZ = 0x1F1FF;

bool isRegionalIndicator(uint c) { return c >= kRegionalA && c <= kRegionalZ; }

}  // namespace

std::optional<QString> extractLeadingFlagEmoji(const QString& name) {
  const QList<uint> points = text::trim(name).toUcs4();
  // Only the range is checked, so a pair that belongs to no country also counts as a flag.
  if (points.size() < 2 || !isRegionalIndicator(points[0]) || !isRegionalIndicator(points[1])) {
    return std::nullopt;
  }
  const char32_t pair[] = {points[0], points[1]};
  return QString::fromUcs4(pair, 2);
}

std::optional<QString> countryCodeFromFlagEmoji(const std::optional<QString>& flag) {
  if (!flag) {
    return std::nullopt;
  }
  const QList<uint> points = flag->toUcs4();
  if (points.size() != 2 || !isRegionalIndicator(points[0]) || !isRegionalIndicator(points[1])) {
    return std::nullopt;
  }
  QString code;
  for (uint p : points) {
    // The indicators run in alphabet order: U+1F1E9 is 3 past the first, which gives "D".
    code.append(QChar(char16_t(u'A' + (p - kRegionalA))));
  }
  return code;
}

QString serverDisplayNameWithoutLeadingFlag(const QString& name) {
  const QString trimmed = text::trim(name);
  const std::optional<QString> flag = extractLeadingFlagEmoji(trimmed);
  if (!flag) {
    return trimmed;
  }
  // The size is in UTF-16 units, four for a flag, which is what mid expects.
  QString rest = trimmed.mid(flag->size());
  qsizetype start = 0;
  while (start < rest.size() && rest.at(start).isSpace()) {
    ++start;
  }
  rest.remove(0, start);
  return rest.isEmpty() ? trimmed : rest;
}

}  // namespace tovrin
