#pragma once

#include <QLabel>
#include <QString>
#include <vector>

namespace tovrin {

// One run of a marked-up text: plain or bold.
struct MarkupRun {
  QString text;
  bool bold = false;
  bool operator==(const MarkupRun&) const = default;
};

// The application's markup ("<b>" and "</b>", nothing else) as runs.
std::vector<MarkupRun> parseMarkupRuns(const QString& text);

// The runs as Qt rich text: each run's text escaped (outside text is never markup), bold
// runs in boldWeight.
QString markupRunsToHtml(const std::vector<MarkupRun>& runs, int boldWeight);

// A label that shows runs; wrapping, alignment and line limits are the caller's.
class MarkupLabel : public QLabel {
  Q_OBJECT
 public:
  MarkupLabel(const std::vector<MarkupRun>& runs, int boldWeight, QWidget* parent = nullptr);
  void setRuns(const std::vector<MarkupRun>& runs);

 private:
  int boldWeight_;
};

}  // namespace tovrin
