/*
 * Stateless helpers for UTF-16 text, where one visible character may take several units; the
 * counting and cutting functions differ in whether they go by units, code points or graphemes.
 */
#include "common/text/text.h"

#include <QTextBoundaryFinder>

namespace tovrin::text {
namespace {

// U+FEFF, the byte order mark, is not a space to QChar::isSpace, so it is named separately.
bool isTrimmed(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

}  // namespace

std::optional<QString> trimmedOrNone(const std::optional<QString>& s) {
  if (!s) return std::nullopt;
  QString trimmed = trim(*s);
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

QString trim(QStringView s) {
  qsizetype start = 0;
  qsizetype end = s.size();
  while (start < end && isTrimmed(s[start])) ++start;
  while (end > start && isTrimmed(s[end - 1])) --end;
  return s.mid(start, end - start).toString();
}

bool isBlank(QStringView s) { return trim(s).isEmpty(); }

qsizetype codePointLength(QStringView s) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    // A surrogate pair counts once, a lone surrogate also as one: "a" plus a pair is 3 units and
    // gives 2.
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
    ++n;
  }
  return n;
}

qsizetype graphemeLength(QStringView s) {
  if (s.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s.data(), s.size());
  // The finder starts at position 0, so each further boundary closes one grapheme.
  qsizetype n = 0;
  while (finder.toNextBoundary() != -1) ++n;
  return n;
}

// The group keeps alternatives together: without it, "a|b" would anchor only the start of a and
// the end of b. \z, unlike $, does not match before a final line break.
QRegularExpression anchored(const QString& pattern, QRegularExpression::PatternOptions options) {
  return QRegularExpression(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"), options);
}

// The whole match rests on the pattern's own anchors, so pass one built by anchored().
bool matchesWhole(const QRegularExpression& anchoredPattern, QStringView s) {
  return anchoredPattern.match(s.toString()).hasMatch();
}

QString jsonEscape(QStringView s) {
  QString out;
  out.reserve(s.size() + 8);
  for (QChar c : s) {
    switch (c.unicode()) {
      case u'"': out += QLatin1String("\\\""); break;
      case u'\\': out += QLatin1String("\\\\"); break;
      case u'\b': out += QLatin1String("\\b"); break;
      case u'\f': out += QLatin1String("\\f"); break;
      case u'\n': out += QLatin1String("\\n"); break;
      case u'\r': out += QLatin1String("\\r"); break;
      case u'\t': out += QLatin1String("\\t"); break;
      default:
        if (c.unicode() < 0x20) {
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  return out;
}

QString truncateUtf16(const QString& s, qsizetype maxUnits) {
  if (s.size() <= maxUnits) return s;
  qsizetype cut = maxUnits;
  // Never ends on half a pair: "a" plus a pair cut to 2 units would keep the high surrogate, so
  // the cut moves to 1 and the result is shorter than the limit. The test for cut > 0 keeps a
  // limit of 0 from reading before the text.
  if (cut > 0 && s[cut - 1].isHighSurrogate()) --cut;
  return s.left(cut);
}

bool isPlainToken(QStringView s, qsizetype maxLength) {
  // Length is checked first, so an overlong text is refused without a scan; an empty one is no
  // token.
  if (s.isEmpty() || s.size() > maxLength) return false;
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
                    u == u'_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tovrin::text
