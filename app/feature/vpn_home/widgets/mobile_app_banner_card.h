#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

namespace tovrin {

// Limits on banner icons that come from the service.
inline constexpr qsizetype kBannerSvgMaxBytes = 64 * 1024;

// Whether an SVG document from the service may be rendered: within the size cap, well formed,
// an <svg> root, no DTD or processing instruction, and no reference that leaves the document
// (links only to "#fragment", images only as "data:" addresses, no CSS url() or @import that
// points elsewhere).
bool isSafeBannerSvg(const QByteArray& document);
// The icon drawn offscreen into a size-by-size box and tinted with `tint`; none when the
// document is refused or cannot be drawn.
std::optional<QImage> renderBannerSvgIcon(const QString& svg, int size, const QColor& tint, qreal devicePixelRatio = 1);

// The banner card: an optional icon, the title and an optional subtitle on one line each,
// and an optional chevron, on the caller's background with an 18-pixel corner radius.
class MobileAppBannerCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kIconSize = 34;
  static constexpr int kRadius = 18;

  struct Params {
    QString title;
    std::optional<QString> subtitle = std::nullopt;
    std::optional<QString> iconSvg = std::nullopt;
    // The background; with `backgroundEnd` a left-to-right gradient.
    QColor background{0xFF1F2937};
    std::optional<QColor> backgroundEnd = std::nullopt;
    QColor foreground = Qt::white;
    // Subtitle colour; the foreground at 0.75 when none.
    std::optional<QColor> subtitleColor = std::nullopt;
    bool showChevron = false;
    // An icon-font glyph instead of an SVG, optionally on a small translucent circle.
    std::optional<char32_t> glyph = std::nullopt;
    QColor glyphColor = Qt::white;
    std::optional<QColor> glyphCircle = std::nullopt;
  };

  explicit MobileAppBannerCard(Params params, QWidget* parent = nullptr);

  const Params& params() const { return params_; }
  bool hasIcon() const { return icon_.has_value() || params_.glyph.has_value(); }
  QSize sizeHint() const override { return {320, 72}; }

 signals:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Params params_;
  std::optional<QImage> icon_;
  bool pressed_ = false;
};

}  // namespace tovrin
