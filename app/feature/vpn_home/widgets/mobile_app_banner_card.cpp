/*
 * Draws a tappable banner card from one set of parameters and turns an SVG string into a
 * single-colour icon for it. The SVG text is checked token by token, then rendered offscreen and
 * tinted; a refusal at either stage yields no image, and the card lays out its text without an
 * icon. The constructor does that work once, so painting only places ready content from both edges
 * inwards and gives the text what remains. Mouse and keyboard input end in the same signal.
 */
#include "feature/vpn_home/widgets/mobile_app_banner_card.h"

#include "common/theme/app_icons.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QXmlStreamReader>

namespace tovrin {

namespace {

constexpr int kPadding = 16;
constexpr int kGap = 12;
constexpr char32_t kChevronGlyph = 0xE5CC;

bool isLocalReference(QStringView value) { return value.trimmed().startsWith(u'#'); }

bool isDataAddress(QStringView value) {
  // Surrounding blanks and letter case do not matter, so " DATA:image/png" counts as a data
  // address too.
  return value.trimmed().left(5).compare(u"data:", Qt::CaseInsensitive) == 0;
}

// CSS text: every url(...) must point inside the document; no @import.
bool isSafeCss(QStringView css) {
  // Lowercased once so that the searches below also find "@IMPORT" and "URL(".
  const QString lower = css.toString().toLower();
  if (lower.contains(QStringLiteral("@import"))) return false;
  qsizetype at = 0;
  while ((at = lower.indexOf(QStringLiteral("url("), at)) >= 0) {
    // Blanks and one opening quote may precede the target: url( '#a' ) passes, while url('x.png')
    // is refused because "x" is not "#".
    QStringView inside = QStringView(lower).mid(at + 4).trimmed();
    if (inside.startsWith(u'"') || inside.startsWith(u'\'')) inside = inside.mid(1);
    if (!inside.startsWith(u'#')) return false;
    at += 4;
  }
  return true;
}

}  // namespace

bool isSafeBannerSvg(const QByteArray& document) {
  if (document.isEmpty() || document.size() > kBannerSvgMaxBytes) return false;
  QXmlStreamReader reader(document);
  bool sawRoot = false;
  bool inStyle = false;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
      case QXmlStreamReader::ProcessingInstruction:
        return false;
      case QXmlStreamReader::StartElement: {
        // Only the first element is tested for the root name; later ones may have other names.
        if (!sawRoot && reader.name() != u"svg") return false;
        sawRoot = true;
        const bool image = reader.name() == u"image" || reader.name() == u"feImage";
        inStyle = reader.name() == u"style";
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
          const QStringView value = attribute.value();
          // The name is compared without its prefix, so xlink:href falls under the same rule as a
          // plain href.
          if (attribute.name() == u"href") {
            if (image ? !isDataAddress(value) : !isLocalReference(value)) return false;
          } else if (!isSafeCss(value)) {
            return false;
          }
        }
        break;
      }
      case QXmlStreamReader::EndElement:
        inStyle = false;
        break;
      case QXmlStreamReader::Characters:
        // Only character data inside a style element is read as CSS; a title that mentions
        // url(...) does not refuse the document.
        if (inStyle && !isSafeCss(reader.text())) return false;
        break;
      default:
        break;
    }
  }
  // A parse error also ends the loop, so a truncated document arrives here and is refused by
  // hasError().
  return sawRoot && !reader.hasError();
}

std::optional<QImage> renderBannerSvgIcon(const QString& svg, int size, const QColor& tint, qreal devicePixelRatio) {
  const QByteArray document = svg.toUtf8();
  if (!isSafeBannerSvg(document)) return std::nullopt;
  QSvgRenderer renderer(document);
  if (!renderer.isValid()) return std::nullopt;
  renderer.setAspectRatioMode(Qt::KeepAspectRatio);
  // Rendered in device pixels to stay sharp on dense screens: size 34 at a ratio of 1.5 gives 51.
  // At least one pixel keeps the image from being null.
  const int pixels = qMax(1, qRound(size * devicePixelRatio));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, pixels, pixels));
    // The whole drawing in the foreground colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), tint);
  }
  // Set after painting, because the drawing above works in raw pixels; from here on the image
  // measures `size` logical pixels.
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

MobileAppBannerCard::MobileAppBannerCard(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(params_.title);
  if (params_.subtitle) setAccessibleDescription(*params_.subtitle);
  // Makes Qt repaint the card when the pointer enters or leaves, which the underMouse() highlight
  // in paintEvent relies on.
  setAttribute(Qt::WA_Hover);
  // A glyph takes precedence, so the SVG is not even parsed when both are given.
  if (params_.iconSvg && !params_.glyph) {
    icon_ = renderBannerSvgIcon(*params_.iconSvg, kIconSize, params_.foreground, devicePixelRatioF());
  }
}

void MobileAppBannerCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.setClipPath(shape);
  if (params_.backgroundEnd) {
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, params_.background);
    gradient.setColorAt(1, *params_.backgroundEnd);
    p.fillPath(shape, gradient);
  } else {
    p.fillPath(shape, params_.background);
  }
  if (pressed_ || underMouse()) p.fillPath(shape, QColor(255, 255, 255, pressed_ ? 28 : 12));
  if (hasFocus()) {
    p.setPen(QPen(QColor(255, 255, 255, 160), 2));
    // The 2-pixel outline is centred on the card's edge and the clip cuts off its outer half,
    // leaving about one pixel visible inside.
    p.drawPath(shape);
  }

  int x = kPadding;
  const int midY = height() / 2;
  if (params_.glyph) {
    const QRect box(x, midY - kIconSize / 2, kIconSize, kIconSize);
    if (params_.glyphCircle) {
      p.setPen(Qt::NoPen);
      p.setBrush(*params_.glyphCircle);
      p.drawEllipse(box);
    }
    QFont iconFont(app_icons::kIconFontFamily);
    iconFont.setPixelSize(params_.glyphCircle ? 20 : 26);
    p.setFont(iconFont);
    p.setPen(params_.glyphColor);
    p.drawText(box, Qt::AlignCenter, QString::fromUcs4(&*params_.glyph, 1));
    x += kIconSize + kGap;
  } else if (icon_) {
    p.drawImage(QPoint(x, midY - kIconSize / 2), *icon_);
    x += kIconSize + kGap;
  }
  // The text gets the space between x and right. At 320 wide with icon and chevron, x is 16 + 34 +
  // 12 = 62 and right is 304 - 34 = 270, which leaves 208.
  int right = width() - kPadding;
  if (params_.showChevron) {
    QColor chevron = params_.foreground;
    chevron.setAlphaF(0.8f);
    QFont iconFont(app_icons::kIconFontFamily);
    iconFont.setPixelSize(22);
    p.setFont(iconFont);
    p.setPen(chevron);
    const QRect box(right - 22, midY - 11, 22, 22);
    p.drawText(box, Qt::AlignCenter, QString::fromUcs4(&kChevronGlyph, 1));
    right -= 22 + kGap;
  }
  // A card narrower than its fixed parts would give a negative width, hence the floor at zero.
  const int textWidth = qMax(0, right - x);
  QFont titleFont = font();
  titleFont.setPixelSize(15);
  titleFont.setBold(true);
  QFont subtitleFont = font();
  subtitleFont.setPixelSize(13);
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics subtitleMetrics(subtitleFont);
  const bool twoLines = params_.subtitle.has_value() && !params_.subtitle->isEmpty();
  // The lines are centred as one block: heights of 18 and 16 make 36, so with midY at 36 the title
  // starts at 18 and the subtitle at 38.
  const int block = titleMetrics.height() + (twoLines ? 2 + subtitleMetrics.height() : 0);
  int y = midY - block / 2;
  p.setFont(titleFont);
  p.setPen(params_.foreground);
  p.drawText(QRect(x, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
             titleMetrics.elidedText(params_.title, Qt::ElideRight, textWidth));
  if (twoLines) {
    y += titleMetrics.height() + 2;
    QColor subtitle = params_.foreground;
    subtitle.setAlphaF(0.75f);
    p.setFont(subtitleFont);
    p.setPen(params_.subtitleColor.value_or(subtitle));
    p.drawText(QRect(x, y, textWidth, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               subtitleMetrics.elidedText(*params_.subtitle, Qt::ElideRight, textWidth));
  }
}

void MobileAppBannerCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

void MobileAppBannerCard::mouseReleaseEvent(QMouseEvent* event) {
  // Clears the flag before anything else so the highlight goes even when no tap follows; releasing
  // outside the card cancels the tap.
  const bool wasPressed = std::exchange(pressed_, false);
  update();
  if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

void MobileAppBannerCard::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    emit tapped();
    return;
  }
  // Other keys go to the base class, which lets them travel on to the parent.
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
