#include "widgets/terminal_type_text.h"

#include "common/async/connect_guarded.h"
#include "common/theme/app_fonts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace tovrin {

namespace {
using namespace std::chrono_literals;
// Caret half-period after typing, and how many flips before it goes (without persistentCaret).
constexpr auto kCaretHalfPeriod = 530ms;
constexpr int kCaretFlips = 5;
constexpr double kCaretOpacity = 0.85;

// The layer that repaints per frame; the owner does the drawing.
class TypingLayer : public QWidget {
 public:
  explicit TypingLayer(TerminalTypeText* owner) : QWidget(owner), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    owner_->paintTyping(p);
  }

 private:
  TerminalTypeText* owner_;
};

}  // namespace

TerminalTypeText::TerminalTypeText(const UiContext& ui, Params params, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      params_(std::move(params)),
      ticker_(ui.clock, ui.timers, [this](auto elapsed) { onTick(elapsed); }),
      identity_(new QWidget(this)),
      layer_(new TypingLayer(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  identity_->setObjectName(params_.textKey);
  identity_->setAccessibleName(params_.text);
  identity_->setAttribute(Qt::WA_TransparentForMouseEvents);
  graphemes_ = TypeTimeline::graphemes(params_.text);
  // Created showing the whole text.
  publish(Source::current, static_cast<int>(graphemes_.size()));
  reduceMotion_ = ui.motion.reduceMotion();
  connectGuarded(&ui.motion, &MotionSettings::reduceMotionChanged, this, "motion reduceMotionChanged", [this](bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    if (on) snap();
  });
  // First appearance types in from nothing.
  if (params_.animate && !reduceMotion_ && !params_.text.isEmpty()) startChange(0, 0, {});
  updateGeometry();
}

TerminalTypeText::~TerminalTypeText() {
  ticker_.stop();
  caretTimer_.cancel();
}

QFont TerminalTypeText::monoFont() const {
  QFont f = params_.style.font();
  f.setFamilies(app_fonts::monospaceFamilies());
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  return f;
}

bool TerminalTypeText::typingOn() const { return params_.animate && !reduceMotion_; }

QString TerminalTypeText::typed() const {
  const QStringList& src = source_ == Source::current ? graphemes_ : visibleAtStart_;
  return src.mid(0, count_).join(QString());
}

QString TerminalTypeText::rest() const {
  if (source_ != Source::current) return {};
  return graphemes_.mid(count_).join(QString());
}

void TerminalTypeText::setParams(Params params) {
  const Params old = std::exchange(params_, std::move(params));
  identity_->setObjectName(params_.textKey);
  identity_->setAccessibleName(params_.text);
  if (params_.text != old.text) {
    // What is visible now is where the change starts from.
    const QStringList visible = TypeTimeline::graphemes(typed());
    graphemes_ = TypeTimeline::graphemes(params_.text);
    relayout();
    if (typingOn() && !params_.text.isEmpty()) {
      startChange(static_cast<int>(visible.size()), TypeTimeline::commonPrefixLength(visible, graphemes_), visible);
    } else {
      snap();
    }
    updateGeometry();
    return;
  }
  if (params_.persistentCaret != old.persistentCaret && !ticker_.isActive()) {
    beginSettledCaret();
  } else if (old.animate && !params_.animate) {
    snap();
  }
}

void TerminalTypeText::startChange(int visibleCount, int prefix, const QStringList& visible) {
  ticker_.stop();
  caretTimer_.cancel();
  visibleAtStart_ = visible;
  start_ = layOut(visible.join(QString()), width());
  timeline_.emplace(visibleCount, prefix, static_cast<int>(graphemes_.size()));
  setCaret(true);
  // The first frame never flashes the new text.
  publishFrame(timeline_->at(std::chrono::microseconds::zero()));
  ticker_.start();
}

void TerminalTypeText::onTick(std::chrono::microseconds elapsed) {
  if (!timeline_) {
    ticker_.stop();
    return;
  }
  publishFrame(timeline_->at(elapsed));
  if (elapsed >= timeline_->duration()) {
    ticker_.stop();
    timeline_.reset();
    publish(Source::current, static_cast<int>(graphemes_.size()));
    beginSettledCaret();
  }
}

void TerminalTypeText::publishFrame(const TypeFrame& frame) {
  publish(frame.erasing ? Source::visibleAtStart : Source::current, frame.count);
}

void TerminalTypeText::publish(Source source, int count) {
  // Compare what is shown, not how it is stored: an erasing frame and a typing frame can
  // show the same pair.
  const QString typedBefore = typed();
  const QString restBefore = rest();
  source_ = source;
  count_ = count;
  if (typed() != typedBefore || rest() != restBefore) layer_->update();
}

void TerminalTypeText::beginSettledCaret() {
  caretTimer_.cancel();
  setCaret(true);
  caretFlips_ = 0;
  caretTimer_ = ui_.timers.startPeriodic(kCaretHalfPeriod, [this] {
    setCaret(!caret_);
    ++caretFlips_;
    if (!params_.persistentCaret && caretFlips_ >= kCaretFlips) {
      caretTimer_.cancel();
      setCaret(false);
    }
  });
}

void TerminalTypeText::snap() {
  ticker_.stop();
  caretTimer_.cancel();
  timeline_.reset();
  setCaret(false);
  publish(Source::current, static_cast<int>(graphemes_.size()));
}

void TerminalTypeText::setCaret(bool shown) {
  if (shown == caret_) return;
  caret_ = shown;
  // A blink changes the caret's cell and nothing else.
  if (const auto cell = caretCell()) {
    layer_->update(cell->toAlignedRect());
  } else {
    layer_->update();
  }
}

TerminalTypeText::Laid TerminalTypeText::layOut(const QString& text, int width) const {
  Laid laid;
  laid.text = text;
  laid.graphemes = TypeTimeline::graphemes(text);
  if (text.isEmpty() || width <= 0) return laid;
  const QFont font = monoFont();
  const QFontMetricsF metrics(font);
  laid.blankWidth = metrics.horizontalAdvance(QLatin1Char(' '));
  const double lineHeight = params_.style.lineHeight() > 0 ? params_.style.lineHeight() : metrics.height();

  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lineCount = 0;
  double y = 0;
  int cut = static_cast<int>(text.size());
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // Even leading: the glyphs sit in the middle of the styled line height.
    line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
    ++lineCount;
    if (lineCount == params_.maxLines) {
      const int end = line.textStart() + line.textLength();
      if (end < text.size()) {
        // The last allowed line takes what is left, cut with an ellipsis.
        cut = line.textStart();
        const QString tail = metrics.elidedText(text.mid(cut), Qt::ElideRight, width);
        // Only a strictly shorter text is laid out again, so this ends; at a width too narrow
        // for the ellipsis itself the lines so far stand.
        if (cut + tail.size() < text.size()) {
          layout.endLayout();
          Laid shortened = layOut(text.left(cut) + tail, width);
          shortened.graphemes = laid.graphemes;
          shortened.text = text;
          return shortened;
        }
      }
    }
    laid.lines.emplace_back(0, y, line.naturalTextWidth(), lineHeight);
    y += lineHeight;
    if (lineCount >= params_.maxLines) break;
  }
  layout.endLayout();

  // Cell of each grapheme: its line and horizontal extent.
  int pos = 0;
  for (const QString& g : laid.graphemes) {
    const int next = pos + static_cast<int>(g.size());
    if (next > cut) break;
    QTextLine line = layout.lineForTextPosition(pos);
    if (!line.isValid()) break;
    Cell cell;
    cell.line = line.lineNumber();
    cell.x0 = line.cursorToX(pos);
    cell.x1 = next <= line.textStart() + line.textLength() ? line.cursorToX(next) : cell.x0 + laid.blankWidth;
    laid.cells.push_back(cell);
    pos = next;
  }

  const qreal dpr = devicePixelRatioF();
  laid.glyphs = QPixmap(QSize(width, static_cast<int>(std::ceil(y))) * dpr);
  laid.glyphs.setDevicePixelRatio(dpr);
  laid.glyphs.fill(Qt::transparent);
  QPainter p(&laid.glyphs);
  p.setPen(params_.style.color.isValid() ? params_.style.color : QColor(Qt::white));
  layout.draw(&p, QPointF());
  return laid;
}

void TerminalTypeText::relayout() {
  current_ = layOut(params_.text, width());
  if (!visibleAtStart_.isEmpty()) start_ = layOut(visibleAtStart_.join(QString()), width());
  layer_->update();
}

int TerminalTypeText::heightForWidth(int width) const {
  if (params_.text.isEmpty()) return 0;
  const Laid laid = layOut(params_.text, width);
  return static_cast<int>(std::ceil(laid.lines.empty() ? 0 : laid.lines.back().bottom()));
}

QSize TerminalTypeText::sizeHint() const {
  if (params_.text.isEmpty()) return {0, 0};
  const double lineHeight = params_.style.lineHeight();
  return {QFontMetrics(monoFont()).horizontalAdvance(params_.text), qRound(lineHeight)};
}

void TerminalTypeText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  identity_->setGeometry(rect());
  layer_->setGeometry(rect());
  relayout();
}

// Blits the typed prefix line by line and fills the caret cell; no allocation per frame.
void TerminalTypeText::paintTyping(QPainter& painter) const {
  const Laid& laid = source_ == Source::current ? current_ : start_;
  if (laid.glyphs.isNull()) return;
  const int drawn = std::min<int>(count_, static_cast<int>(laid.cells.size()));
  const qreal dpr = laid.glyphs.devicePixelRatio();
  if (drawn > 0) {
    const int lastLine = laid.cells[static_cast<std::size_t>(drawn - 1)].line;
    for (int l = 0; l <= lastLine && l < static_cast<int>(laid.lines.size()); ++l) {
      const QRectF& line = laid.lines[static_cast<std::size_t>(l)];
      const double right = l < lastLine ? line.right() : laid.cells[static_cast<std::size_t>(drawn - 1)].x1;
      const QRectF target(0, line.top(), right, line.height());
      painter.drawPixmap(target, laid.glyphs,
                         QRectF(0, line.top() * dpr, right * dpr, line.height() * dpr));
    }
  }
  if (!caret_) return;
  const auto cell = caretCell();
  if (!cell) return;
  QColor caret = params_.style.color.isValid() ? params_.style.color : QColor(Qt::white);
  caret.setAlphaF(static_cast<float>(kCaretOpacity));
  painter.fillRect(*cell, caret);
}

// The caret covers the next character's cell, or a blank cell after the text.
std::optional<QRectF> TerminalTypeText::caretCell() const {
  const Laid& laid = source_ == Source::current ? current_ : start_;
  if (laid.glyphs.isNull()) return std::nullopt;
  const int drawn = std::min<int>(count_, static_cast<int>(laid.cells.size()));
  Cell cell;
  if (drawn < static_cast<int>(laid.cells.size()) && source_ == Source::current) {
    cell = laid.cells[static_cast<std::size_t>(drawn)];
  } else if (drawn > 0) {
    const Cell& last = laid.cells[static_cast<std::size_t>(drawn - 1)];
    cell = {last.line, last.x1, last.x1 + laid.blankWidth};
  } else {
    cell = {0, 0, laid.blankWidth};
  }
  if (cell.line >= static_cast<int>(laid.lines.size())) return std::nullopt;
  const QRectF& line = laid.lines[static_cast<std::size_t>(cell.line)];
  return QRectF(cell.x0, line.top(), cell.x1 - cell.x0, line.height());
}

}  // namespace tovrin
