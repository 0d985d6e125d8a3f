/*
 * Turns tagged text into runs, and runs into the HTML that a label shows.
 */
#include "widgets/markup_label.h"

#include "widgets/markup/arb_parser.h"

namespace tovrin {

std::vector<MarkupRun> parseMarkupRuns(const QString& text) {
  std::vector<MarkupRun> runs;
  for (tovrin::ArbItem& item : tovrin::parseArb(text)) {
    runs.push_back({std::move(item.text), item.type == tovrin::ArbItemType::bold});
  }
  return runs;
}

QString markupRunsToHtml(const std::vector<MarkupRun>& runs, int boldWeight) {
  QString html;
  for (const MarkupRun& run : runs) {
    // Escaping comes before the line breaks are put in, or the "<br/>" would itself be escaped and
    // shown as text.
    QString text = run.text.toHtmlEscaped();
    text.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    if (run.bold) {
      // The text goes in last: a "%1" inside it would otherwise be taken as a place marker by the
      // next arg.
      html += QStringLiteral("<span style=\"font-weight:%1\">%2</span>").arg(boldWeight).arg(text);
    } else {
      html += text;
    }
  }
  return html;
}

MarkupLabel::MarkupLabel(const std::vector<MarkupRun>& runs, int boldWeight, QWidget* parent)
    : QLabel(parent), boldWeight_(boldWeight) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setRuns(runs);
}

void MarkupLabel::setRuns(const std::vector<MarkupRun>& runs) { setText(markupRunsToHtml(runs, boldWeight_)); }

}  // namespace tovrin
