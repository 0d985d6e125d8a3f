/*
 * Lays out a fixed-height bar with a back button and a title, and passes their clicks on as
 * signals. The title starts as a plain label that fills the row. makeTitleClickable moves that
 * same label into a button, so titleLabel() stays valid and setTitle works before and after. From
 * then on the button carries its own accessible name, which setTitle keeps in step.
 */
#include "widgets/page_app_bar.h"

#include "common/async/connect_guarded.h"
#include "common/theme/app_icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QKeyEvent>

namespace tovrin {
namespace {

constexpr int kBarHeight = 56;
constexpr int kBackSize = 40;
constexpr int kTitlePixels = 20;
constexpr int kGlyphPixels = 18;

QString titleStyle() {
  return QStringLiteral("color: white; font-size: %1px; font-weight: 600; background: transparent;").arg(kTitlePixels);
}

// A title that is a button: its size comes from what it holds, so the text is never cut.
class AppBarTitleButton final : public QAbstractButton {
 public:
  explicit AppBarTitleButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Both size hints and makeTitleClickable rely on this layout being there, and the latter casts
    // it to QHBoxLayout.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(6);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Only the highlight is painted here, as the child labels draw the text and glyph. It depends
    // on the pointer, which is why entering and leaving ask for a repaint.
    if (!hasFocus() && !underMouse()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 20));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
  }
  void enterEvent(QEnterEvent* event) override {
    QAbstractButton::enterEvent(event);
    update();
  }
  void leaveEvent(QEvent* event) override {
    QAbstractButton::leaveEvent(event);
    update();
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Enter clicks as it is pressed. Space goes to the base class, which clicks on release.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
};

}  // namespace

PageAppBar::PageAppBar(const QString& title, const QString& backLabel, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("page-app-bar"));
  setFixedHeight(kBarHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 16, 0);
  row->setSpacing(4);
  back_ = new QToolButton(this);
  back_->setText(QStringLiteral("arrow_back"));
  back_->setFixedSize(kBackSize, kBackSize);
  back_->setCursor(Qt::PointingHandCursor);
  back_->setFocusPolicy(Qt::StrongFocus);
  back_->setStyleSheet(QStringLiteral("QToolButton { font-family: '%1'; font-size: 24px; color: white;"
                                      " background: transparent; border: none; border-radius: %2px; padding: 0; }"
                                      "QToolButton:hover, QToolButton:focus { background: rgba(255,255,255,0.08); }"
                                      "QToolButton:pressed { background: rgba(255,255,255,0.16); }")
                           .arg(app_icons::kIconFontFamily)
                           .arg(kBackSize / 2));
  setBackLabel(backLabel);
  connectGuarded(back_, &QToolButton::clicked, this, "back clicked", &PageAppBar::backClicked);
  title_ = new QLabel(title, this);
  title_->setTextFormat(Qt::PlainText);
  title_->setStyleSheet(titleStyle());
  row->addWidget(back_);
  row->addWidget(title_, 1);
}

void PageAppBar::setTitle(const QString& title) {
  title_->setText(title);
  if (titleButton_ != nullptr) titleButton_->setAccessibleName(title);
}

void PageAppBar::setBackLabel(const QString& label) {
  back_->setAccessibleName(label);
  back_->setToolTip(label);
}

void PageAppBar::makeTitleClickable(const QString& glyph, const QColor& color) {
  // A second call changes nothing, so the first glyph and colour stay.
  if (titleButton_ != nullptr) return;
  auto* button = new AppBarTitleButton(this);
  button->setAccessibleName(title_->text());
  auto* row = static_cast<QHBoxLayout*>(layout());
  // replaceWidget hands back the old layout item, which the caller owns. Deleting it frees the
  // item and not the label, which is used again below.
  delete row->replaceWidget(title_, button);
  title_->setParent(button);
  // The title and the glyph let the mouse through, so a press on either lands on the button around
  // them.
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  button->layout()->addWidget(title_);
  auto* mark = new QLabel(glyph, button);
  mark->setObjectName(QStringLiteral("page-app-bar-title-glyph"));
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  mark->setStyleSheet(QStringLiteral("font-family: '%1'; font-size: %2px; color: %3; background: transparent;")
                          .arg(app_icons::kIconFontFamily)
                          .arg(kGlyphPixels)
                          .arg(color.name(QColor::HexArgb)));
  button->layout()->addWidget(mark);
  static_cast<QHBoxLayout*>(button->layout())->addStretch();
  // Changing a widget's parent hides it, so the title has to be shown again.
  title_->show();
  // The title keeps the room its text needs; what is left stays empty after it.
  row->setStretchFactor(button, 0);
  row->addStretch(1);
  titleButton_ = button;
  connectGuarded(button, &QAbstractButton::clicked, this, "app bar title", &PageAppBar::titleClicked);
  // The button is created after the rest of the bar, so its place in the tab order, right after
  // the back button, is set explicitly.
  setTabOrder(back_, button);
}

}  // namespace tovrin
