#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QWidget>

namespace tovrin {

// The top bar every full-screen page shows: a round back button (the arrow glyph, white on
// nothing, a soft round highlight under the pointer or the focus) and the page's title in white,
// 20 px semi-bold, at its full width. A title can carry a small glyph after it and be a button
// of its own (the checkout's title opens the payment security sheet).
class PageAppBar : public QWidget {
  Q_OBJECT
 public:
  PageAppBar(const QString& title, const QString& backLabel, QWidget* parent = nullptr);

  QToolButton* back() const { return back_; }
  QLabel* titleLabel() const { return title_; }
  // The title as a button, once makeTitleClickable ran; null before.
  QAbstractButton* titleButton() const { return titleButton_; }

  void setTitle(const QString& title);
  void setBackLabel(const QString& label);
  // Puts `glyph` (an icon font ligature) after the title in `color` and makes the whole title
  // one button (pointer cursor, focus, Space and Enter) that emits titleClicked.
  void makeTitleClickable(const QString& glyph, const QColor& color);

 signals:
  void backClicked();
  void titleClicked();

 private:
  QToolButton* back_;
  QLabel* title_;
  QAbstractButton* titleButton_ = nullptr;
};

}  // namespace tovrin
