#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

namespace tovrin {

// One moment of a typing animation: whether characters are being erased, and how many
// user-perceived characters are shown.
struct TypeFrame {
  bool erasing = false;
  int count = 0;

  bool operator==(const TypeFrame&) const = default;
  QString toString() const;
};

// Pure timing of one text change: erase back to the common prefix, pause, type the new
// characters. All counts are grapheme clusters.
class TypeTimeline {
 public:
  using Duration = std::chrono::microseconds;

  TypeTimeline(int fromCount, int keepCount, int toCount);

  TypeFrame at(Duration elapsed) const;
  Duration duration() const { return duration_; }
  Duration eraseStep() const { return eraseStep_; }
  Duration typeStep() const { return typeStep_; }

  // Leading clusters equal in both lists.
  static int commonPrefixLength(const QStringList& a, const QStringList& b);
  // The text split into user-perceived characters.
  static QStringList graphemes(const QString& text);

 private:
  int fromCount_;
  int keepCount_;
  int toCount_;
  Duration eraseStep_{0};
  Duration typeStep_{0};
  Duration eraseDuration_{0};
  Duration typeStart_{0};
  Duration duration_{0};
};

}  // namespace tovrin
