#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>

namespace tovrin::text {

// Trims Unicode white space and U+FEFF (a byte-order mark pasted with a code is common).
QString trim(QStringView s);
bool isBlank(QStringView s);
// The trimmed text, or nothing for an absent or blank one ("empty counts as absent").
std::optional<QString> trimmedOrNone(const std::optional<QString>& s);

// Lengths: UTF-16 units (the default everywhere), code points, and user-perceived characters.
inline qsizetype utf16Length(QStringView s) { return s.size(); }
qsizetype codePointLength(QStringView s);
qsizetype graphemeLength(QStringView s);

// Floored modulo: the result takes the divisor's sign, so it is never negative for b > 0.
constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// A whole-text match: the pattern is wrapped in \A(?:...)\z. PCRE's `$` would also match before a
// final newline, which lets "value\n" pass a check meant for "value".
QRegularExpression anchored(const QString& pattern,
                            QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);
bool matchesWhole(const QRegularExpression& anchoredPattern, QStringView s);

// JSON string escaping of the text (without the surrounding quotes).
QString jsonEscape(QStringView s);

// ASCII letters, digits, "-" and "_" only, 1 to `maxLength` UTF-16 units: the safe form for a
// code or token from outside that ends up in a path, a key or a log.
bool isPlainToken(QStringView s, qsizetype maxLength);

// UTF-8 conversions between Qt and the standard library.
inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// Cuts `s` to at most `maxUnits` UTF-16 units without splitting a surrogate pair.
QString truncateUtf16(const QString& s, qsizetype maxUnits);

}  // namespace tovrin::text
