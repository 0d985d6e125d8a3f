/*
 * Lets the user choose a paid plan and hands the chosen one back through the navigator. The loader
 * fetches the plans and the default plan, shows a progress or error view meanwhile, and then
 * builds the picker inside itself from the loaded data. In the picker the selected id is the
 * single source of truth: a click changes it, and one refresh brings the cards and the buy button
 * in line with it. The plan_picker functions decide defaults, labels and sizes without touching
 * widgets. Buying closes the sheet with a plan as its result, while the close button and Escape
 * close it with none.
 */
#include "feature/profile/subscription_plan_picker_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <any>
#include <cmath>

#include "common/analytics/app_metrica_service.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/app_localizations.h"
#include "common/text/text.h"
#include "common/theme/brand_palette.h"
#include "common/theme/dark_theme.h"
#include "common/utils/common_utils.h"
#include "data/remote/localize_mobile_api_error.h"
#include "feature/profile/display_formats.h"
#include "feature/profile/purchase_texts.h"
#include "feature/profile/widgets/purchase_widgets.h"
#include "widgets/banner_carousel.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"

namespace tovrin {

namespace {

using namespace std::chrono_literals;

// Share of the screen height the sheet may take, before the fixed cap below applies.
constexpr double kHeightShare = 0.88;
constexpr int kMaxSheetHeight = 720;
constexpr int kCompactBelow = 640;
constexpr int kLoadingSheetHeight = 280;
constexpr int kFailedSheetHeight = 320;
// Plans this long show their price per month.
constexpr std::int64_t kPerMonthFromDays = 60;
// Average length of a month, used to turn a price for a number of days into a monthly one.
constexpr double kDaysPerMonth = 30.44;
constexpr auto kPillAdvance = 4000ms;
constexpr auto kPillSlide = 600ms;
const QColor kPillFallbackColor(0x0E, 0xA5, 0xE9);

// Asks for both a higher former price and a positive percentage. A plan at 800 with a former price
// of 1000 but 0 percent does not count as discounted.
bool hasRealDiscount(const MobilePaidPlan& plan) {
  return plan.compareAtPriceMinor > plan.priceMinor && plan.discountPercent > 0;
}

// One advantage on a card of its own colours; not tappable.
class FeaturePill final : public QWidget {
 public:
  // Colours that are missing or cannot be parsed fall back to white text on kPillFallbackColor.
  // Without an icon the renderer stays invalid, which is how paintEvent knows to skip it.
  FeaturePill(const MobilePaidPlanAdvantage& advantage, QWidget* parent = nullptr)
      : QWidget(parent), advantage_(advantage) {
    setObjectName(QStringLiteral("plan-picker-feature-") + advantage.id);
    text_ = parseMobileAppBannerColor(advantage.textColor).value_or(Qt::white);
    base_ = parseMobileAppBannerColor(advantage.backgroundColor).value_or(kPillFallbackColor);
    if (advantage.iconSvg) svg_.load(advantage.iconSvg->toUtf8());
    setAccessibleName(advantage.title);
    setMinimumHeight(88);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 4 px inset leaves room for the shadow, which is the same shape moved 3 px down and so
    // ends 1 px inside the widget.
    const QRectF card = QRectF(rect()).adjusted(4, 4, -4, -4);
    QLinearGradient gradient(card.topLeft(), card.bottomRight());
    gradient.setColorAt(0, plan_picker::shiftColor(base_, 0.2));
    gradient.setColorAt(0.54, base_);
    gradient.setColorAt(1.0, plan_picker::shiftColor(base_, -0.18));
    QColor shadow = base_;
    shadow.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawRoundedRect(card.translated(0, 3), 20, 20);
    p.setBrush(gradient);
    p.setPen(QPen(QColor(255, 255, 255, 36), 1));
    p.drawRoundedRect(card, 20, 20);
    double x = card.left() + 16;
    if (svg_.isValid()) {
      // Tinted like the text: draw the icon, then fill its shape with the colour.
      QImage icon(40, 40, QImage::Format_ARGB32_Premultiplied);
      // A new QImage holds undefined pixels; without clearing it, leftovers would show up as part
      // of the icon's shape.
      icon.fill(Qt::transparent);
      QPainter ip(&icon);
      svg_.render(&ip);
      // SourceIn keeps the alpha already drawn and takes the colour from the fill, so the icon's
      // own colours do not matter.
      ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
      ip.fillRect(icon.rect(), text_);
      ip.end();
      p.drawImage(QPointF(x, card.center().y() - 20), icon);
      // The 40 px icon plus a 12 px gap; without an icon the text starts at the left padding.
      x += 52;
    }
    QRectF textRect(x, card.top() + 12, card.right() - x - 16, card.height() - 24);
    QFont title = font();
    title.setPixelSize(16);
    title.setWeight(QFont::DemiBold);
    p.setFont(title);
    p.setPen(text_);
    // The two texts meet in the middle: the title sits at the bottom of the upper half, the
    // subtitle at the top of the lower one. At a height of 88 the card is 80 and the text area 56,
    // so each gets about 28 px. Without a subtitle the title is centred over the whole area.
    if (advantage_.subtitle && !advantage_.subtitle->isEmpty()) {
      p.drawText(textRect.adjusted(0, 0, 0, -textRect.height() / 2), Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap,
                 advantage_.title);
      QFont sub = font();
      sub.setPixelSize(13);
      p.setFont(sub);
      QColor subColor = text_;
      subColor.setAlphaF(0.8);
      p.setPen(subColor);
      p.drawText(textRect.adjusted(0, textRect.height() / 2 + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                 *advantage_.subtitle);
    } else {
      p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, advantage_.title);
    }
  }

 private:
  MobilePaidPlanAdvantage advantage_;
  QColor text_;
  QColor base_;
  QSvgRenderer svg_;
};

// Builds the top of the picker without a parent; adding it to the sheet's layout gives it one.
// `owner` is the sheet that the close button closes.
QWidget* makeHeader(const UiContext& ui, const PurchaseTexts& t, const QString& title,
                    const std::vector<MobilePaidPlanAdvantage>& advantages, bool compact, QWidget* owner) {
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("plan-picker-header"));
  auto* col = new QVBoxLayout(header);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(compact ? 6 : 10);
  auto* closeRow = new QHBoxLayout;
  closeRow->addStretch();
  auto* close = new SheetCloseButton(t.close, header);
  close->setObjectName(QStringLiteral("plan-picker-close"));
  // Pops the owner rather than the header, as the header is just a part of the sheet.
  connectGuarded(close, &QAbstractButton::clicked, owner, "close clicked", [owner] {
    if (auto* nav = Navigator::of(owner)) nav->popFrom(owner);
  });
  closeRow->addWidget(close);
  col->addLayout(closeRow);
  auto* logo = new BrandLogoTile(compact ? 52 : 64, header);
  col->addWidget(logo, 0, Qt::AlignHCenter);
  auto* titleLabel = makeTextLabel(title, QStringLiteral("white"), compact ? 20 : 24, 700, true, header);
  titleLabel->setObjectName(QStringLiteral("plan-picker-title"));
  titleLabel->setAlignment(Qt::AlignCenter);
  col->addWidget(titleLabel);
  if (!advantages.empty()) {
    auto* carousel = new MobileAppBannerCarousel(ui, {}, header);
    carousel->setObjectName(QStringLiteral("plan-picker-features"));
    MobileAppBannerCarousel::Options options;
    // With a single advantage there is nothing to move on to, so the carousel stays still.
    options.autoAdvance = advantages.size() > 1;
    options.advanceInterval = kPillAdvance;
    options.slideDuration = kPillSlide;
    // The first function gives the key of an item, the second builds its widget. The pills are
    // created without a parent and handed to the carousel.
    carousel->setItems<MobilePaidPlanAdvantage>(
        advantages, [](const MobilePaidPlanAdvantage& a) { return a.id; },
        [](const MobilePaidPlanAdvantage& a) -> QWidget* { return new FeaturePill(a); }, options);
    col->addWidget(carousel);
  }
  return header;
}

// Plainer header for the loading and failed views: no close button and no advantages, which are
// not loaded at that point.
QWidget* makeLoadingHeader(const QString& title) {
  auto* header = new QWidget;
  auto* col = new QVBoxLayout(header);
  col->setContentsMargins(0, 8, 0, 0);
  col->setSpacing(10);
  col->addWidget(new BrandLogoTile(52, header), 0, Qt::AlignHCenter);
  auto* label = makeTextLabel(title, QStringLiteral("white"), 20, 700, true, header);
  label->setObjectName(QStringLiteral("plan-picker-title"));
  label->setAlignment(Qt::AlignCenter);
  col->addWidget(label);
  return header;
}

}  // namespace

namespace plan_picker {

// Picks the highest percentage among the plans with a real discount, and nothing if there are
// none.
std::optional<QString> bestPlanId(const std::vector<MobilePaidPlan>& plans) {
  const MobilePaidPlan* best = nullptr;
  for (const auto& plan : plans) {
    if (!hasRealDiscount(plan)) continue;
    // The strict comparison keeps the earlier plan on a tie: with 20, 35 and 35 percent the second
    // plan wins.
    if (!best || plan.discountPercent > best->discountPercent) best = &plan;
  }
  if (!best) return std::nullopt;
  return best->id;
}

// Tries the given default, then the best discount, then the first plan. A default that is not in
// the list is ignored, so the id returned belongs to one of the plans; there is no id only when
// the list is empty.
std::optional<QString> resolveDefaultPlanId(const std::vector<MobilePaidPlan>& plans,
                                            const std::optional<QString>& defaultPlanId) {
  if (plans.empty()) return std::nullopt;
  if (defaultPlanId) {
    for (const auto& plan : plans) {
      if (plan.id == *defaultPlanId) return plan.id;
    }
  }
  if (auto best = bestPlanId(plans)) return best;
  return plans.front().id;
}

// A title made of spaces counts as missing and is replaced by the default one.
QString resolveTitle(const std::optional<QString>& title) {
  if (title) {
    const QString trimmed = text::trim(*title);
    if (!trimmed.isEmpty()) return trimmed;
  }
  return kDefaultPickerTitle;
}

// Lightens for a positive amount and darkens for a negative one, and raises saturation slightly
// either way. With 0.2, a lightness of 0.5 becomes 0.7 and a saturation of 0.6 becomes 0.616.
// Alpha is kept.
QColor shiftColor(const QColor& color, double amount) {
  const QColor hsl = color.toHsl();
  const double lightness = std::clamp(hsl.lightnessF() + amount, 0.0, 1.0);
  const double saturation = std::clamp(hsl.hslSaturationF() + std::abs(amount) * 0.08, 0.0, 1.0);
  // Qt reports a hue of -1 for greys, which have none; it is replaced by 0 to stay in the normal
  // range.
  QColor shifted = QColor::fromHslF(hsl.hslHueF() < 0 ? 0 : hsl.hslHueF(), saturation, lightness, color.alphaF());
  return shifted.toRgb();
}

// The fraction is cut off and the result capped: a screen of 700 gives 616, while 1000 would give
// 880 and is held at 720.
int heightLimit(int screenHeight) {
  return std::clamp(static_cast<int>(screenHeight * kHeightShare), 0, kMaxSheetHeight);
}

// Takes the sheet's limit, not the screen height. Given the 0.88 share, screens up to 727 px are
// compact and 728 px, with a limit of 640, is not.
bool isCompact(int limit) { return limit < kCompactBelow; }

std::optional<QString> perMonthLine(const MobilePaidPlan& plan, bool russian, const PurchaseTexts& texts) {
  if (plan.durationDays < kPerMonthFromDays) return std::nullopt;
  // A price of 299000 minor units for 180 days is 2990 / (180 / 30.44), about 505.64 a month. The
  // division by durationDays cannot hit zero, as plans under 60 days have already returned.
  const double perMonth = static_cast<double>(plan.priceMinor) / 100.0 /
                          (static_cast<double>(plan.durationDays) / kDaysPerMonth);
  // Goes back to whole minor units, rounded to the nearest, because the formatter takes an
  // integer: 505.642 becomes 50564.
  const auto minor = static_cast<std::int64_t>(std::llround(perMonth * 100.0));
  return formatMinorAmount(minor, QString(), russian, 2) + texts.perMonthSuffix;
}

std::optional<QString> compareAtLine(const MobilePaidPlan& plan, bool russian) {
  // Long plans show a monthly price in this place instead. The limit is the same as in
  // perMonthLine, so a plan gets at most one of the two lines.
  if (plan.durationDays >= kPerMonthFromDays) return std::nullopt;
  if (plan.compareAtPriceMinor <= plan.priceMinor || plan.discountPercent < 1) return std::nullopt;
  return formatMinorAmount(plan.compareAtPriceMinor, QString(), russian, 0);
}

std::optional<QString> discountBadge(const MobilePaidPlan& plan) {
  if (!hasRealDiscount(plan)) return std::nullopt;
  // 25 becomes "-25%"; the last percent sign has no digit after it, so arg() leaves it alone.
  return QStringLiteral("-%1%").arg(plan.discountPercent);
}

// No space is added after subscribeFor, so that text has to bring its own.
QString buyLabel(const MobilePaidPlan& plan, const AppLocalizations& l10n) {
  return kPurchaseTexts.of(l10n).subscribeFor + plan.currentPrice(l10n.isRussian()) + QLatin1Char(' ') +
         CommonUtils::smartPeriodLabel(l10n, plan.durationDays);
}

}  // namespace plan_picker

// Works out all the texts once, so painting only measures and draws. Stores its own copy of the
// plan.
PlanCard::PlanCard(const MobilePaidPlan& plan, const AppLocalizations& l10n, bool compact, QWidget* parent)
    : QAbstractButton(parent), plan_(plan), compact_(compact) {
  setObjectName(QStringLiteral("plan-card-") + plan.id);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  const auto& t = kPurchaseTexts.of(l10n);
  period_ = CommonUtils::formatPeriodLabel(l10n, plan.durationDays);
  price_ = plan.currentPrice(l10n.isRussian());
  badge_ = plan_picker::discountBadge(plan);
  secondLine_ = plan_picker::perMonthLine(plan, l10n.isRussian(), t);
  // The former price is the fallback for the monthly one and the only text drawn struck through.
  // If neither applies, the line is absent and the layout in paintEvent changes with it.
  if (!secondLine_) {
    secondLine_ = plan_picker::compareAtLine(plan, l10n.isRussian());
    struck_ = secondLine_.has_value();
  }
  // paintEvent draws period_ itself, so this text is not what appears on screen. The accessible
  // name adds the price, which is otherwise just painted pixels.
  setText(period_);
  setAccessibleName(period_ + QStringLiteral(", ") + price_);
}

// The picker repeats these heights when it reserves room for its list, so change them together.
QSize PlanCard::sizeHint() const { return {320, compact_ ? 64 : 74}; }

void PlanCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor brand = BrandPalette::primary();
  const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
  QColor fill = isChecked() ? brand : QColor(255, 255, 255);
  fill.setAlphaF(isChecked() ? 0.12 : 0.04);
  p.setBrush(fill);
  // Keyboard focus shows as a brighter outline on an unselected card; a selected card keeps the
  // brand outline with or without focus.
  p.setPen(QPen(isChecked() ? brand : QColor(255, 255, 255, hasFocus() ? 90 : 28), isChecked() ? 1.5 : 1));
  p.drawRoundedRect(card, 16, 16);

  // Selection mark.
  const QRectF mark(card.left() + 14, card.center().y() - 11, 22, 22);
  if (isChecked()) {
    p.setPen(Qt::NoPen);
    p.setBrush(DarkTheme::linearGradient(mark));
    p.drawEllipse(mark);
    QPen check(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(check);
    QPainterPath tick;
    tick.moveTo(mark.left() + 6, mark.center().y());
    tick.lineTo(mark.left() + 9.5, mark.center().y() + 3.5);
    tick.lineTo(mark.right() - 5.5, mark.center().y() - 4);
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  } else {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x64, 0x74, 0x8B), 1.6));
    p.drawEllipse(mark.adjusted(1, 1, -1, -1));
  }

  const double left = mark.right() + 12;
  const double right = card.right() - 14;
  QFont big = font();
  big.setPixelSize(16);
  big.setWeight(QFont::DemiBold);
  QFont small = font();
  small.setPixelSize(13);
  const bool twoLines = !plan_.name.isEmpty() || secondLine_;
  // Two rows sit above and below the centre. With neither a plan name nor a second line, the
  // period and price move to the middle.
  const double firstY = twoLines ? card.center().y() - 10 : card.center().y();
  const double secondY = card.center().y() + 12;

  // Price on the right first, so the left texts know their room.
  p.setFont(big);
  const QString& price = price_;
  const double priceWidth = QFontMetricsF(big).horizontalAdvance(price);
  p.setPen(isChecked() ? brand : QColor(Qt::white));
  p.drawText(QRectF(right - priceWidth - 2, firstY - 12, priceWidth + 2, 24), Qt::AlignRight | Qt::AlignVCenter, price);
  // Stays 0 when there is no second line, which leaves the plan name more room further down.
  double secondWidth = 0;
  if (secondLine_) {
    QFont f = small;
    f.setStrikeOut(struck_);
    p.setFont(f);
    secondWidth = QFontMetricsF(f).horizontalAdvance(*secondLine_);
    p.setPen(QColor(0x94, 0xA3, 0xB8));
    p.drawText(QRectF(right - secondWidth - 2, secondY - 10, secondWidth + 2, 20), Qt::AlignRight | Qt::AlignVCenter,
               *secondLine_);
  }

  p.setFont(big);
  p.setPen(Qt::white);
  const double periodWidth = QFontMetricsF(big).horizontalAdvance(period_);
  p.drawText(QRectF(left, firstY - 12, periodWidth + 2, 24), Qt::AlignLeft | Qt::AlignVCenter, period_);
  if (badge_) {
    QFont badgeFont = small;
    badgeFont.setWeight(QFont::Bold);
    // The extra 12 px are 6 px of padding on either side of the text.
    const double w = QFontMetricsF(badgeFont).horizontalAdvance(*badge_) + 12;
    const QRectF pill(left + periodWidth + 8, firstY - 10, w, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x22, 0xC5, 0x5E));
    p.drawRoundedRect(pill, 10, 10);
    p.setFont(badgeFont);
    p.setPen(Qt::white);
    p.drawText(pill, Qt::AlignCenter, *badge_);
  }
  if (!plan_.name.isEmpty()) {
    p.setFont(small);
    p.setPen(QColor(0x94, 0xA3, 0xB8));
    // The name gets what the second line leaves free, less a 12 px gap: from 50 to 300 with a 60
    // px line that is 178. The lower bound keeps a narrow card from producing a negative width.
    const double room = std::max(0.0, right - secondWidth - 12 - left);
    const QString name = QFontMetricsF(small).elidedText(plan_.name, Qt::ElideRight, room);
    p.drawText(QRectF(left, secondY - 10, room, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
  }
}

// l10n_ is a reference to the copy held by ownL10n_, so that member must be declared, and thereby
// initialised, first. The navigator and `ui` are used after construction, so `ui` has to outlive
// the sheet.
SubscriptionPlanPickerSheet::SubscriptionPlanPickerSheet(const UiContext& ui, const AppLocalizations& l10n,
                                                         std::vector<MobilePaidPlan> plans,
                                                         std::vector<MobilePaidPlanAdvantage> advantages,
                                                         std::optional<QString> defaultPlanId,
                                                         std::optional<QString> title, int heightLimit, QWidget* parent)
    : QWidget(parent), ui_(ui), ownL10n_(copyLocalizations(l10n)), l10n_(*ownL10n_), plans_(std::move(plans)) {
  setObjectName(QStringLiteral("plan-picker-sheet"));
  const auto& t = kPurchaseTexts.of(l10n);
  const bool compact = plan_picker::isCompact(heightLimit);
  // Reads plans_, because the `plans` argument has already been moved from.
  selectedId_ = plan_picker::resolveDefaultPlanId(plans_, defaultPlanId);
  setMaximumHeight(heightLimit);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, compact ? 4 : 8, 20, compact ? 16 : 24);
  col->setSpacing(compact ? 10 : 16);
  col->addWidget(makeHeader(ui, t, plan_picker::resolveTitle(title), advantages, compact, this));

  // Without plans there are no cards and no buy area. refresh() tests buyArea_ for this case, and
  // buy() stops because nothing is selected.
  if (plans_.empty()) {
    auto* empty = makeTextLabel(t.noPlans, QStringLiteral("#94A3B8"), 15, 400, true, this);
    empty->setObjectName(QStringLiteral("plan-picker-empty"));
    empty->setAlignment(Qt::AlignCenter);
    col->addWidget(empty);
    col->addStretch();
    return;
  }

  auto* list = new QWidget;
  auto* listCol = new QVBoxLayout(list);
  listCol->setContentsMargins(0, 0, 0, 0);
  listCol->setSpacing(compact ? 8 : 12);
  for (const auto& plan : plans_) {
    auto* card = new PlanCard(plan, l10n, compact, list);
    // Captures the id by value, as the loop variable is gone by the time of a click.
    connectGuarded(card, &QAbstractButton::clicked, this, "card clicked", [this, id = plan.id] {
      ui_.haptics.tap();
      select(id);
    });
    cards_.push_back(card);
    listCol->addWidget(card);
  }
  listCol->addStretch();
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("plan-picker-list"));
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  const int cardHeight = compact ? 64 : 74;
  const int spacing = compact ? 8 : 12;
  // Keeps up to three cards visible before the list has to scroll. Five plans in the normal layout
  // reserve 3 * (74 + 12) = 258 px, two in the compact one 2 * (64 + 8) = 144.
  scroll->setMinimumHeight(std::min<int>(static_cast<int>(plans_.size()), 3) * (cardHeight + spacing));
  col->addWidget(scroll, 1);

  buyArea_ = new QWidget(this);
  auto* buyCol = new QVBoxLayout(buyArea_);
  buyCol->setContentsMargins(0, 0, 0, 0);
  buyCol->setSpacing(10);
  buy_ = new QPushButton(buyArea_);
  buy_->setObjectName(QStringLiteral("plan-picker-buy"));
  buy_->setProperty("variant", QStringLiteral("gradient"));
  buy_->setFixedHeight(54);
  buy_->setCursor(Qt::PointingHandCursor);
  connectGuarded(buy_, &QPushButton::clicked, this, "buy clicked", [this] { buy(); });
  buyCol->addWidget(buy_);
  auto* note = new QWidget(buyArea_);
  note->setObjectName(QStringLiteral("plan-picker-security-note"));
  auto* noteRow = new QHBoxLayout(note);
  noteRow->setContentsMargins(0, 0, 0, 0);
  noteRow->setSpacing(6);
  noteRow->addWidget(makeIconLabel(QStringLiteral("verified_user"), QColor(0x94, 0xA3, 0xB8), 14, note), 0, Qt::AlignTop);
  auto* noteText = makeTextLabel(t.securityNote, QStringLiteral("#94A3B8"), 11, 400, true, note);
  noteText->setAlignment(Qt::AlignCenter);
  noteRow->addWidget(noteText, 1);
  buyCol->addWidget(note);
  col->addWidget(buyArea_);

  // Chains the cards in list order and then the buy button. This comes after the layouts are
  // filled, since setTabOrder needs both widgets in the same window.
  for (std::size_t i = 1; i < cards_.size(); ++i) setTabOrder(cards_[i - 1], cards_[i]);
  if (!cards_.empty()) setTabOrder(cards_.back(), buy_);
  // Applies the default selection; until here no card is checked and the button has no text.
  refresh();
}

// Looks the id up again on each call and returns a copy. An id that matches no plan gives nothing,
// just like no selection.
std::optional<MobilePaidPlan> SubscriptionPlanPickerSheet::selectedPlan() const {
  if (!selectedId_) return std::nullopt;
  for (const auto& plan : plans_) {
    if (plan.id == *selectedId_) return plan;
  }
  return std::nullopt;
}

// The id is not checked against the plans: an unknown one would uncheck all the cards and hide the
// buy area.
void SubscriptionPlanPickerSheet::select(const QString& planId) {
  selectedId_ = planId;
  refresh();
}

void SubscriptionPlanPickerSheet::refresh() {
  // Also undoes the button's own toggling. Clicking the selected card unchecks it before the click
  // handler runs, and this sets it back, so a selection cannot be clicked away.
  for (PlanCard* card : cards_) card->setChecked(selectedId_ && card->plan().id == *selectedId_);
  if (!buyArea_) return;
  const auto plan = selectedPlan();
  buyArea_->setVisible(plan.has_value());
  if (plan) {
    buy_->setText(plan_picker::buyLabel(*plan, l10n_));
    buy_->setAccessibleName(buy_->text());
  }
}

// Closes the sheet with the plan in a std::any. The receiver has to cast to MobilePaidPlan
// exactly; another type would not match.
void SubscriptionPlanPickerSheet::buy() {
  const auto plan = selectedPlan();
  if (!plan) return;
  if (auto* nav = Navigator::of(this)) nav->popFrom(this, std::any(*plan));
}

void SubscriptionPlanPickerSheet::keyPressEvent(QKeyEvent* event) {
  // Enter buys the selected plan, so moving the focus to another card without selecting it does
  // not change what is bought.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    buy();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
    return;
  }
  QWidget::keyPressEvent(event);
}

// Keeps both loader functions, because a retry calls them again. The height limit is worked out
// once from the given screen height and is not updated later.
SubscriptionPlanPickerSheetLoader::SubscriptionPlanPickerSheetLoader(const UiContext& ui, const AppLocalizations& l10n,
                                                                     PlansLoader plansLoader,
                                                                     DefaultPlanLoader defaultPlanLoader,
                                                                     std::optional<QString> title, int screenHeight,
                                                                     QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      ownL10n_(copyLocalizations(l10n)),
      l10n_(*ownL10n_),
      plansLoader_(std::move(plansLoader)),
      defaultPlanLoader_(std::move(defaultPlanLoader)),
      title_(std::move(title)),
      heightLimit_(plan_picker::heightLimit(screenHeight)) {
  setObjectName(QStringLiteral("plan-picker-loader"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  spawnGuarded(AppMetricaService::reportScreenView(QStringLiteral("subscription_plan_picker")), "plan picker view");
  // Comes last, as loading replaces the content and needs layout_ to be in place.
  reload();
}

// Shared by the first load and the retry button. Each call begins a new attempt on lifetime_ and
// hands it to load().
void SubscriptionPlanPickerSheetLoader::reload() { lifetime_.spawn(load(lifetime_.beginAttempt()), "plan picker load"); }

// Shows the progress view, waits for both loaders, then shows the picker or the error. showState()
// reads its input from the members, so they have to be set before each call.
ScopedTask<void> SubscriptionPlanPickerSheetLoader::load(Attempt /*attempt*/) {
  loading_ = true;
  error_.reset();
  showState();
  const auto& t = kPurchaseTexts.of(l10n_);
  // Read now: a failure may arrive after the sheet is gone.
  const bool russian = l10n_.isRussian();
  // Results are gathered in locals and reach the members only when both loads succeeded, so a
  // failure halfway does not leave new plans beside an old default.
  std::optional<QString> failure;
  MobilePaidPlansData data;
  std::optional<QString> defaultId;
  try {
    // One after the other: if the plans fail, the default plan is not requested.
    data = co_await plansLoader_();
    defaultId = co_await defaultPlanLoader_();
  } catch (...) {
    failure = localizeFailure(russian, std::current_exception(), t.checkoutFailed);
  }
  loading_ = false;
  // Sets or clears the error in one step, as `failure` is empty after a success.
  error_ = failure;
  if (!failure) {
    data_ = std::move(data);
    defaultPlanId_ = defaultId;
  }
  showState();
}

// Throws away the current view and builds a new one from loading_, error_ and data_, instead of
// altering widgets in place.
void SubscriptionPlanPickerSheetLoader::showState() {
  if (content_) {
    // Hidden at once because deleteLater waits for the event loop. A direct delete could destroy
    // the retry button while its own click is still being handled.
    content_->hide();
    layout_->removeWidget(content_);
    content_->deleteLater();
  }
  // Cleared before the new view is chosen, so it does not keep pointing at a picker that is about
  // to be deleted.
  sheet_ = nullptr;
  const auto& t = kPurchaseTexts.of(l10n_);
  QWidget* content = nullptr;
  // Loading and failure share one frame. Below, loading_ is tested first, and error_ is read only
  // in the branch where it is known to be set.
  if (loading_ || error_) {
    content = new QWidget(this);
    content->setObjectName(loading_ ? QStringLiteral("plan-picker-loading") : QStringLiteral("plan-picker-failed"));
    content->setMaximumHeight(loading_ ? kLoadingSheetHeight : kFailedSheetHeight);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(24, 8, 24, 24);
    col->setSpacing(14);
    col->addWidget(makeLoadingHeader(plan_picker::resolveTitle(title_)));
    if (loading_) {
      auto* progress = new QProgressBar(content);
      progress->setObjectName(QStringLiteral("plan-picker-progress"));
      // An equal minimum and maximum of 0 makes Qt show a moving busy bar without a percentage.
      progress->setRange(0, 0);
      progress->setTextVisible(false);
      progress->setFixedHeight(4);
      col->addWidget(progress);
    } else {
      col->addWidget(makeIconLabel(QStringLiteral("error_outline"), QColor(0xF5, 0x9E, 0x0B), 32, content), 0,
                     Qt::AlignHCenter);
      auto* message = makeTextLabel(*error_, QStringLiteral("white"), 14, 400, true, content);
      message->setObjectName(QStringLiteral("plan-picker-error"));
      message->setAlignment(Qt::AlignCenter);
      col->addWidget(message);
      auto* retry = new QPushButton(QStringLiteral("\u21BB  ") + t.refresh, content);
      retry->setObjectName(QStringLiteral("plan-picker-retry"));
      retry->setProperty("variant", QStringLiteral("outlined"));
      retry->setAccessibleName(t.refresh);
      retry->setMinimumHeight(44);
      connectGuarded(retry, &QPushButton::clicked, this, "retry clicked", [this] { reload(); });
      col->addWidget(retry);
    }
  } else {
    // The picker gets copies of the lists; the loader keeps data_ for itself.
    sheet_ = new SubscriptionPlanPickerSheet(ui_, l10n_, data_.plans, data_.advantages, defaultPlanId_, title_,
                                             heightLimit_, this);
    content = sheet_;
  }
  content_ = content;
  layout_->addWidget(content);
  content->show();
  // Gives the picker the keyboard, so Enter and Escape work before anything has been clicked. It
  // follows show() so that the widget is no longer hidden when it asks for focus.
  if (sheet_) sheet_->setFocus(Qt::OtherFocusReason);
}

void SubscriptionPlanPickerSheetLoader::close() {
  if (auto* nav = Navigator::of(this)) nav->popFrom(this);
}

// Handles Escape while the progress or error view is up; the picker deals with the key itself when
// it has the focus.
void SubscriptionPlanPickerSheetLoader::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
