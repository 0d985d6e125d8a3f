/*
 * Builds a dialog body as a column of up to three parts: a header row, the content and the action
 * bar, each present only when the parameters supply it. All of it happens once, in the
 * constructor. The actions come from a builder callback and are placed by a wrapping layout whose
 * single arrange routine both measures and positions, so the height it reports matches the lines
 * it lays out.
 */
#include "widgets/custom_alert_dialog.h"

#include "common/theme/state_colors.h"
#include "common/theme/theme_style_sheet.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {

namespace {
constexpr int kActionSpacing = 8;
constexpr int kSubtitleGap = 4;
constexpr double kSubtitleOpacity = 0.3;

using theme_style_sheet::cssColor;
using theme_style_sheet::fontCss;

// Right-aligned flow of widgets that wraps onto new lines when they do not fit.
class EndWrapLayout : public QLayout {
 public:
  EndWrapLayout(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) { setContentsMargins(0, 0, 0, 0); }
  // The layout owns its items but not the widgets in them, which belong to their parent widget.
  ~EndWrapLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  // value() gives null for an index out of range, which is how Qt's layout code finds the end of
  // the items.
  QLayoutItem* itemAt(int i) const override { return items_.value(i); }
  QLayoutItem* takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A dry run from the origin: the same line breaking as setGeometry, with no item moved.
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  // The smallest useful size is the largest single item, since everything else can wrap. The
  // height for several lines comes from heightForWidth.
  QSize minimumSize() const override {
    QSize s;
    for (QLayoutItem* item : items_) s = s.expandedTo(item->minimumSize());
    return s;
  }

 private:
  int arrange(const QRect& rect, bool apply) const {
    // Fill lines left to right, then shift each line to the end.
    QList<QList<QLayoutItem*>> lines{{}};
    int lineWidth = 0;
    for (QLayoutItem* item : items_) {
      const int w = item->sizeHint().width();
      // An item wraps only if the line already holds one, so an item wider than the whole
      // rectangle still gets a line of its own. With a gap of 8 and a width of 240, items of 100
      // and 120 share a line (228), and a third of 90 would need 326 and starts the next.
      if (!lines.last().isEmpty() && lineWidth + gap_ + w > rect.width()) {
        lines.append(QList<QLayoutItem*>());
        lineWidth = 0;
      }
      lineWidth += (lines.last().isEmpty() ? 0 : gap_) + w;
      lines.last().append(item);
    }
    int y = rect.y();
    for (const auto& line : lines) {
      if (line.isEmpty()) continue;
      // Starts one gap below zero because each item adds a gap and n items have only n - 1 between
      // them: -8 + 108 + 128 = 228 for widths 100 and 120.
      int total = -gap_;
      int h = 0;
      for (QLayoutItem* item : line) {
        total += item->sizeHint().width() + gap_;
        h = std::max(h, item->sizeHint().height());
      }
      // QRect::right() is the last pixel inside, hence the + 1. For a rectangle 240 wide at 0 and
      // a line of 228, x is 239 + 1 - 228 = 12.
      int x = rect.right() + 1 - total;
      for (QLayoutItem* item : line) {
        const QSize s = item->sizeHint();
        // Shorter items are centred in the line: one 30 high in a line of 40 sits 5 lower.
        if (apply) item->setGeometry(QRect(QPoint(x, y + (h - s.height()) / 2), s));
        x += s.width() + gap_;
      }
      y += h + gap_;
    }
    // Each line added a gap below itself, so the last one is taken off: two lines of 40 give 96 -
    // 8 = 88. No items give 0.
    return y - rect.y() - (items_.isEmpty() ? 0 : gap_);
  }

  QList<QLayoutItem*> items_;
  int gap_;
};

}  // namespace

CustomAlertDialog::CustomAlertDialog(const UiContext& ui, Params params, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("custom-alert-dialog"));
  const TextTheme& text = ui.theme.textTheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  if (params.title || params.header) {
    hasHeaderRow_ = true;
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("custom-alert-dialog-header"));
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(params.titleInsets);
    rowLayout->setSpacing(0);
    // The title wins over a header when both are set, and a subtitle appears only under a title.
    if (params.title) {
      auto* title = new QLabel(*params.title, row);
      title->setObjectName(QStringLiteral("custom-alert-dialog-title"));
      title->setWordWrap(true);
      // Without this QLabel guesses the format, and text that looks like HTML would be rendered as
      // markup.
      title->setTextFormat(Qt::PlainText);
      title->setStyleSheet(fontCss(text.titleLarge) + QStringLiteral(" color: %1;").arg(cssColor(text.titleLarge.color)));
      rowLayout->addWidget(title);
      if (params.subtitle) {
        rowLayout->addSpacing(kSubtitleGap);
        auto* subtitle = new QLabel(*params.subtitle, row);
        subtitle->setObjectName(QStringLiteral("custom-alert-dialog-subtitle"));
        subtitle->setWordWrap(true);
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setStyleSheet(fontCss(text.bodyMedium) +
                                QStringLiteral(" color: %1;").arg(cssColor(withOpacity(Qt::white, kSubtitleOpacity))));
        rowLayout->addWidget(subtitle);
      }
    } else {
      params.header->setParent(row);
      rowLayout->addWidget(params.header);
    }
    column->addWidget(row);
  }

  if (params.content) {
    // Made without a parent because its owner depends on the branch below: the scroll area takes
    // it over in setWidget, otherwise the dialog does.
    auto* inset = new QWidget;
    auto* insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(params.contentInsets);
    insetLayout->addWidget(params.content);
    if (params.scrollable) {
      auto* scroll = new QScrollArea(this);
      scroll->setObjectName(QStringLiteral("custom-alert-dialog-scroll"));
      // The content follows the viewport's width, so it wraps and scrolls only vertically.
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->setWidget(inset);
      scroll->viewport()->setAutoFillBackground(false);
      // Has to come after setWidget, which turns this property on. Otherwise the content would
      // paint its own background over the sheet behind it.
      inset->setAutoFillBackground(false);
      column->addWidget(scroll, 1);
    } else {
      inset->setParent(this);
      column->addWidget(inset, 1);
    }
  }

  if (params.actionsBuilder) {
    const QList<QWidget*> actions = params.actionsBuilder(kActionSpacing);
    // An empty list adds no bar, so its insets leave no blank strip at the bottom.
    if (!actions.isEmpty()) {
      auto* bar = new QWidget(this);
      bar->setObjectName(QStringLiteral("custom-alert-dialog-actions"));
      auto* barOuter = new QVBoxLayout(bar);
      barOuter->setContentsMargins(params.actionsInsets);
      auto* holder = new QWidget(bar);
      auto* flow = new EndWrapLayout(kActionSpacing, holder);
      for (QWidget* a : actions) {
        a->setParent(holder);
        flow->addWidget(a);
      }
      QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      // The height depends on how many lines the width forces, and the policy declares that to the
      // enclosing layout.
      policy.setHeightForWidth(true);
      holder->setSizePolicy(policy);
      barOuter->addWidget(holder);
      column->addWidget(bar);
    }
  }
}

}  // namespace tovrin
