/*
 * Turns three character counts into what a text change shows at a given moment: old characters
 * vanish one by one down to a kept prefix, then new ones appear. The constructor fixes the step
 * lengths and phase boundaries once, so at() only looks up elapsed time and can be asked for
 * moments in any order. The static helpers split texts into grapheme clusters and count the shared
 * leading ones, which is the form of count the constructor takes.
 */
#include "widgets/type_timeline.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace tovrin {

namespace {
using namespace std::chrono_literals;
using Duration = TypeTimeline::Duration;

// Erasing is quick and never takes more than its budget.
constexpr Duration kEraseStepMax = 14ms;
constexpr Duration kEraseBudget = 160ms;
// Typing spreads over its budget, one character every 8..32 ms.
constexpr Duration kTypeBudget = 700ms;
constexpr Duration kTypeStepMin = 8ms;
constexpr Duration kTypeStepMax = 32ms;
// A breath between erasing and typing.
constexpr Duration kTypePause = 60ms;
}  // namespace

QString TypeFrame::toString() const {
  return QStringLiteral("TypeFrame(erasing: %1, count: %2)")
      .arg(erasing ? QStringLiteral("true") : QStringLiteral("false"))
      .arg(count);
}

// The kept count is capped by both lengths, so neither the erased nor the typed count can go
// negative through it.
TypeTimeline::TypeTimeline(int fromCount, int keepCount, int toCount)
    : fromCount_(fromCount), keepCount_(std::min({keepCount, fromCount, toCount})), toCount_(toCount) {
  const int erased = fromCount_ - keepCount_;
  const int typed = toCount_ - keepCount_;
  // Integer division rounds down, so the steps together stay within the budget: 20 characters take
  // 8 ms each, while 5 would get 32 ms and are held to 14 ms.
  if (erased > 0) eraseStep_ = std::min(kEraseStepMax, Duration(kEraseBudget.count() / erased));
  // 50 characters take 14 ms each. The clamp wins over the budget at both ends: 10 take 320 ms in
  // all, 200 take 1,600 ms.
  if (typed > 0) typeStep_ = std::clamp(Duration(kTypeBudget.count() / typed), kTypeStepMin, kTypeStepMax);
  eraseDuration_ = eraseStep_ * erased;
  typeStart_ = eraseDuration_ + (typed > 0 ? kTypePause : Duration(0));
  duration_ = typeStart_ + typeStep_ * typed;
}

TypeFrame TypeTimeline::at(Duration elapsed) const {
  // More than 160,000 characters to erase make the step zero: they all go at once.
  if (keepCount_ < fromCount_ && eraseStep_.count() > 0 && elapsed < eraseDuration_) {
    // At elapsed zero nothing is erased yet; the last character goes when elapsed reaches
    // eraseDuration_ and the code below answers with keepCount_.
    return {true, fromCount_ - static_cast<int>(elapsed.count() / eraseStep_.count())};
  }
  int count = keepCount_;
  if (keepCount_ < toCount_ && typeStep_.count() > 0 && elapsed >= typeStart_) {
    // The added one shows the first new character right at typeStart_, with no wait of a step. The
    // cap below holds the count at toCount_ for late calls.
    const auto typed = static_cast<int>((elapsed - typeStart_).count() / typeStep_.count()) + 1;
    count = std::min(toCount_, keepCount_ + typed);
  }
  return {false, count};
}

int TypeTimeline::commonPrefixLength(const QStringList& a, const QStringList& b) {
  const auto n = std::min(a.size(), b.size());
  qsizetype i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return static_cast<int>(i);
}

QStringList TypeTimeline::graphemes(const QString& text) {
  QStringList out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const auto end = finder.position();
    // An empty piece is never added, so each entry holds at least one code unit.
    if (end > start) out.append(text.mid(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace tovrin
