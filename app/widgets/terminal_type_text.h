#pragma once

#include "common/animation/ticker.h"
#include "common/theme/text_theme.h"
#include "widgets/type_timeline.h"
#include "widgets/ui_context.h"

#include <QPixmap>
#include <QWidget>
#include <optional>
#include <vector>

namespace tovrin {

// A status line typed like a terminal: on a change the differing end is erased, then the
// new characters appear one by one behind a block caret, which then blinks and goes (or
// keeps blinking while persistentCaret is set).
//
// The widget itself only holds the size of the final text and its key (objectName) and
// accessible text; a child layer draws the typing, and only that layer repaints per frame,
// blitting from pixmaps of the laid-out texts.
class TerminalTypeText : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    QString text;
    QString textKey;
    TextStyle style;
    int maxLines = 2;
    bool persistentCaret = false;
    bool animate = true;
  };

  TerminalTypeText(const UiContext& ui, Params params, QWidget* parent = nullptr);
  ~TerminalTypeText() override;

  // The owner's rebuild with new parameters.
  void setParams(Params params);
  const Params& params() const { return params_; }

  QString typed() const;
  QString rest() const;
  bool caretShown() const { return caret_; }
  bool isTicking() const { return ticker_.isActive(); }
  bool hasCaretTimer() const { return caretTimer_.isActive(); }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // The typing layer's drawing, for the bench.
  void paintTyping(QPainter& painter) const;
  // The font the line is drawn in: the style's, monospaced.
  QFont monoFont() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Cell {
    int line = 0;
    double x0 = 0, x1 = 0;
  };
  struct Laid {
    QString text;
    QStringList graphemes;
    std::vector<Cell> cells;  // one per drawn grapheme (fewer when cut by the line limit)
    std::vector<QRectF> lines;
    QPixmap glyphs;
    double blankWidth = 0;
  };
  enum class Source { current, visibleAtStart };

  Laid layOut(const QString& text, int width) const;
  void relayout();
  void publish(Source source, int count);
  void publishFrame(const TypeFrame& frame);
  void startChange(int visibleCount, int prefix, const QStringList& visible);
  void onTick(std::chrono::microseconds elapsed);
  void beginSettledCaret();
  void snap();
  void setCaret(bool shown);
  std::optional<QRectF> caretCell() const;
  bool typingOn() const;

  const UiContext& ui_;
  Params params_;
  QStringList graphemes_;
  QStringList visibleAtStart_;
  Ticker ticker_;
  std::optional<TypeTimeline> timeline_;
  tovrin::TimerHandle caretTimer_;
  int caretFlips_ = 0;
  bool caret_ = false;
  bool reduceMotion_ = false;
  Source source_ = Source::current;
  int count_ = 0;
  Laid current_;
  Laid start_;
  QWidget* identity_;
  QWidget* layer_;
};

}  // namespace tovrin
