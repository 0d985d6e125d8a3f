#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <memory>

namespace tovrin {

class AppLocalizations;

// A table of its own for a widget that outlives a change of language (the scope replaces its
// table then).
std::unique_ptr<const AppLocalizations> copyLocalizations(const AppLocalizations& l10n);

// A glyph of the icon font by its ligature name ("verified_user", "lock").
QLabel* makeIconLabel(const QString& ligature, const QColor& color, int size, QWidget* parent = nullptr);
// A label in the given colour, size and weight; word-wrapped when asked.
QLabel* makeTextLabel(const QString& text, const QString& color, int size, int weight = 400, bool wrap = false,
                      QWidget* parent = nullptr);

// The application's mark: a white shield on a rounded square of the brand gradient with a soft glow.
class BrandLogoTile final : public QWidget {
  Q_OBJECT
 public:
  explicit BrandLogoTile(int size, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_ + 16, size_ + 16}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int size_;
};

}  // namespace tovrin
