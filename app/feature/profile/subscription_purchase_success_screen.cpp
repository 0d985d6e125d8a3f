/*
 * Shows the result of a completed subscription purchase: an animated check mark, a card with
 * dates, an optional prompt to link an account, and a button that leaves the screen. The
 * constructor builds the whole widget tree once; later changes only show or hide the prompt
 * through refresh. One AnimationController value running from 0 to 1 drives the entrance:
 * applyEntrance passes it to SuccessEntrance::value, which gives each part its own time window and
 * curve. Linking runs as a coroutine in lifetime_, with linking_ blocking a second start from the
 * button, and success hides the prompt.
 */
#include "feature/profile/subscription_purchase_success_screen.h"

#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "common/analytics/app_metrica_service.h"
#include "common/animation/animation_controller.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/app_localizations.h"
#include "common/theme/brand_palette.h"
#include "feature/profile/purchase_texts.h"
#include "feature/profile/widgets/purchase_widgets.h"
#include "widgets/navigator.h"

namespace tovrin {

namespace {

constexpr int kIconSize = 100;
constexpr int kMaxWidth = 460;
// Share of the card's hinted height by which the card starts lower: a 400 px card begins 72 px
// down.
constexpr double kSlideShare = 0.18;
const QColor kGreen(0x22, 0xC5, 0x5E);

// A part's window on the 0..1 timeline and the curve used inside it. The end must be greater than
// the begin, because SuccessEntrance::value divides by their difference.
struct Slice {
  double begin;
  double end;
  curves::Curve curve;
};

// The windows overlap on purpose of the sequence: icon first, then card, rows and button. The
// card's fade and slide start together at 0.30, but the slide settles later, at 0.72. The last
// window ends at 1.00, so the entrance fills the whole animation.
Slice sliceOf(SuccessEntrance::Part part) {
  using P = SuccessEntrance::Part;
  switch (part) {
    case P::iconScale:
      return {0.0, 0.55, curves::elasticOut};
    case P::iconGlow:
      return {0.10, 0.45, curves::easeOut};
    case P::cardFade:
      return {0.30, 0.65, curves::easeOut};
    case P::cardSlide:
      return {0.30, 0.72, curves::easeOutCubic};
    case P::rowsFade:
      return {0.50, 0.85, curves::easeOut};
    case P::buttonFade:
      return {0.65, 1.00, curves::easeOut};
  }
  // Reached only by a value outside the listed parts. The switch has no default label, so a
  // compiler that warns about unhandled enumerators can report a newly added part.
  return {0, 1, curves::linear};
}

// The check mark in its green circle, scaled and faded by the entrance.
class SuccessIcon final : public QWidget {
 public:
  explicit SuccessIcon(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("subscription-success-icon"));
    // The extra 40 px leaves room for the glow: at scale 1 its radius is 50 × 1.35 = 67.5, just
    // under the 70 px half side.
    setFixedSize(kIconSize + 40, kIconSize + 40);
  }
  void set(double scale, double opacity) {
    scale_ = scale;
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(std::clamp(opacity_, 0.0, 1.0));
    const QPointF c = rect().center();
    // The scale comes from an elastic curve, so it is only bounded below here; it may pass 1 for a
    // moment and the disc then grows beyond 50 px.
    const double r = kIconSize / 2.0 * std::max(0.0, scale_);
    // At scale 0.01 or less there is nothing worth drawing, and the gradients below would have
    // almost no radius.
    if (r <= 0.5) return;
    QRadialGradient glow(c, r * 1.35);
    // The disc drawn later hides the glow up to r, which is about 0.74 of the glow's radius. The
    // visible ring therefore starts at an alpha of about 58, already below 90, and falls to 0 at
    // the outer edge.
    glow.setColorAt(0.6, QColor(34, 197, 94, 90));
    glow.setColorAt(1.0, QColor(34, 197, 94, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, r * 1.35, r * 1.35);
    // The gradient's centre sits up and to the left of the disc's, which puts the light spot there
    // and the dark green at the lower right.
    QRadialGradient fill(c - QPointF(r * 0.3, r * 0.3), r * 1.4);
    fill.setColorAt(0, QColor(0x4A, 0xDE, 0x80));
    fill.setColorAt(1, QColor(0x15, 0x80, 0x3D));
    p.setBrush(fill);
    p.setPen(QPen(QColor(0x86, 0xEF, 0xAC), 2));
    p.drawEllipse(c, r, r);
    // The pen width and the points are all multiples of r, so the tick grows with the disc. At r =
    // 50 the stroke is 7 px wide and runs from (-19, 0) over (-5, 15) to (21, -15) around the
    // centre.
    QPen tick(Qt::white, r * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    QPainterPath path;
    path.moveTo(c + QPointF(-r * 0.38, 0));
    path.lineTo(c + QPointF(-r * 0.1, r * 0.3));
    path.lineTo(c + QPointF(r * 0.42, -r * 0.3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  }

 private:
  double scale_ = 0;
  double opacity_ = 0;
};

// The card's frame, painted with the entrance's fade; its children fade through their own effects
// (effects do not nest: a child's effect inside a faded parent would not be drawn).
class FadingCard final : public QWidget {
 public:
  explicit FadingCard(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("subscription-success-card")); }
  void setFade(double fade) {
    fade_ = fade;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(std::clamp(fade_, 0.0, 1.0));
    p.setPen(QPen(QColor(255, 255, 255, 20), 1));
    p.setBrush(QColor(15, 23, 42, 235));
    // The half-pixel inset centres the 1 px pen inside the widget's edge; without it half of the
    // border would be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
  }

 private:
  double fade_ = 0;
};

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.08); border: none;"));
  return line;
}

// Builds one line of icon, label and value. The label takes the spare width and so pushes the
// value to the right edge. The value label gets the row's name plus "-value", so both can be found
// by object name.
QWidget* infoRow(const QString& icon, const QString& label, const QString& value, const QString& name, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(10);
  h->addWidget(makeIconLabel(icon, BrandPalette::primary(), 20, row));
  h->addWidget(makeTextLabel(label, QStringLiteral("#94A3B8"), 14, 400, false, row), 1);
  auto* v = makeTextLabel(value, QStringLiteral("white"), 14, 700, false, row);
  v->setObjectName(name + QStringLiteral("-value"));
  h->addWidget(v);
  return row;
}

}  // namespace

// Rescales t to the part's window, clamps it and applies the curve. For cardSlide at t = 0.51 this
// is (0.51 - 0.30) / 0.42 = 0.5 before the curve. A part rests at its start value before its
// window and at its end value after it. The curve's result is not clamped, so callers must accept
// an overshoot.
double SuccessEntrance::value(Part part, double t) {
  const Slice s = sliceOf(part);
  const double local = std::clamp((t - s.begin) / (s.end - s.begin), 0.0, 1.0);
  return s.curve(local);
}

// A date is given only when the subscription renews by itself and a payment method is saved;
// otherwise no charge is announced, even if nextChargeAt is set. The result can still be empty
// when nextChargeAt is.
std::optional<Instant> SubscriptionPurchaseSuccessScreen::nextChargeToShow(const MobilePaidSubscription& subscription) {
  if (!subscription.autoRenew || !subscription.hasSavedPaymentMethod) return std::nullopt;
  return subscription.nextChargeAt;
}

// l10n_ refers to the object held by ownL10n_, so ownL10n_ has to be initialised first. Without a
// subscription the card simply has no date rows.
SubscriptionPurchaseSuccessScreen::SubscriptionPurchaseSuccessScreen(const UiContext& ui, const AppLocalizations& l10n,
                                                                     std::optional<MobilePaidSubscription> subscription,
                                                                     bool showGuestLinkPrompt, GuestLinkActions actions,
                                                                     QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      ownL10n_(copyLocalizations(l10n)),
      l10n_(*ownL10n_),
      subscription_(std::move(subscription)),
      inputGuestFlag_(showGuestLinkPrompt),
      showGuestLinkPrompt_(showGuestLinkPrompt),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("subscription-success-screen"));
  const auto& t = kPurchaseTexts.of(l10n);
  spawnGuarded(AppMetricaService::reportScreenView(QStringLiteral("subscription_success")), "success screen view");

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 24, 20, 24);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content is stretched to at least the viewport's height, which lets the stretches above and
  // below centre the icon and card. Taller content scrolls instead.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content has to be transparent, or it would cover the gradient drawn by paintEvent.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  outer->addWidget(scroll);
  auto* content = new QWidget;
  scroll->setWidget(content);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->addStretch();
  auto* iconHolder = new SuccessIcon(content);
  icon_ = iconHolder;
  col->addWidget(icon_, 0, Qt::AlignHCenter);
  // The icon widget has 20 px of empty margin below its disc, so 12 px of spacing gives a visible
  // gap of 32.
  col->addSpacing(32 - 20);

  // The card slides in through a top margin that shrinks to nothing.
  auto* slide = new QWidget(content);
  slide->setMaximumWidth(kMaxWidth);
  slideLayout_ = new QVBoxLayout(slide);
  slideLayout_->setContentsMargins(0, 0, 0, 0);
  card_ = new FadingCard(slide);
  slideLayout_->addWidget(card_);
  col->addWidget(slide, 0, Qt::AlignHCenter);
  col->addStretch();
  slide->setMinimumWidth(std::min(kMaxWidth, 340));

  auto* cardCol = new QVBoxLayout(card_);
  cardCol->setContentsMargins(22, 22, 22, 22);
  cardCol->setSpacing(14);
  auto* title = makeTextLabel(t.successTitle, QStringLiteral("white"), 22, 700, true, card_);
  title->setObjectName(QStringLiteral("subscription-success-title"));
  title->setAlignment(Qt::AlignCenter);
  // The title and its divider fade with the card.
  titleBlock_ = new QWidget(card_);
  auto* titleCol = new QVBoxLayout(titleBlock_);
  titleCol->setContentsMargins(0, 0, 0, 0);
  titleCol->setSpacing(14);
  // The title was created under card_; moving it into titleBlock_ puts it under that block's
  // opacity effect.
  title->setParent(titleBlock_);
  titleCol->addWidget(title);
  titleCol->addWidget(divider(titleBlock_));
  cardCol->addWidget(titleBlock_);

  rows_ = new QWidget(card_);
  auto* rowsCol = new QVBoxLayout(rows_);
  rowsCol->setContentsMargins(0, 0, 0, 0);
  rowsCol->setSpacing(6);
  if (subscription_ && subscription_->currentPeriodEndsAt) {
    rowsCol->addWidget(infoRow(QStringLiteral("calendar_today"), t.activeUntil,
                               formatLocalDate(subscription_->currentPeriodEndsAt),
                               QStringLiteral("subscription-success-active-until"), rows_));
  }
  if (subscription_) {
    if (const auto next = nextChargeToShow(*subscription_)) {
      rowsCol->addWidget(infoRow(QStringLiteral("autorenew"), t.nextCharge, formatLocalDate(next),
                                 QStringLiteral("subscription-success-next-charge"), rows_));
    }
  }
  // With neither date present the empty block is hidden, so the card's layout adds no spacing for
  // it.
  rows_->setVisible(rowsCol->count() > 0);
  cardCol->addWidget(rows_);

  // The prompt and its divider are built even when not wanted at first, so that
  // setShowGuestLinkPrompt can reveal them later without rebuilding the card.
  promptDivider_ = divider(card_);
  cardCol->addWidget(promptDivider_);
  prompt_ = new QWidget(card_);
  prompt_->setObjectName(QStringLiteral("subscription-success-guest-prompt"));
  auto* promptCol = new QVBoxLayout(prompt_);
  promptCol->setContentsMargins(0, 0, 0, 0);
  promptCol->setSpacing(12);
  auto* promptRow = new QHBoxLayout;
  promptRow->setSpacing(12);
  auto* badge = makeIconLabel(QStringLiteral("mark_email_read"), BrandPalette::primary(), 22, prompt_);
  badge->setFixedSize(40, 40);
  // setStyleSheet replaces the whole sheet, so the label's existing style is kept by appending to
  // it. The 20 px radius is half of the 40 px side and makes a circle.
  badge->setStyleSheet(badge->styleSheet() + QStringLiteral(" background: rgba(56,189,248,0.15); border-radius: 20px;"));
  promptRow->addWidget(badge, 0, Qt::AlignTop);
  auto* promptText = new QVBoxLayout;
  promptText->setSpacing(4);
  promptText->addWidget(makeTextLabel(t.saveAccess, QStringLiteral("white"), 15, 700, true, prompt_));
  promptText->addWidget(makeTextLabel(t.saveAccessText, QStringLiteral("#94A3B8"), 13, 400, true, prompt_));
  promptRow->addLayout(promptText, 1);
  promptCol->addLayout(promptRow);
  auto* link = new QPushButton(prompt_);
  link->setText(t.linkSocial);
  link->setObjectName(QStringLiteral("subscription-success-link-account-button"));
  link->setProperty("variant", QStringLiteral("outlined"));
  link->setAccessibleName(t.linkSocial);
  link->setMinimumHeight(44);
  connectGuarded(link, &QPushButton::clicked, this, "link clicked", [this] {
    if (linking_) return;
    // The coroutine uses members after its awaits, so it is started in the screen's own lifetime
    // scope.
    lifetime_.spawn(openLinkAccount(), "success link account");
  });
  promptCol->addWidget(link);
  cardCol->addWidget(prompt_);

  back_ = new QPushButton(t.backToProfile, card_);
  back_->setObjectName(QStringLiteral("subscription-success-back"));
  back_->setAccessibleName(t.backToProfile);
  back_->setMinimumHeight(50);
  back_->setDefault(true);
  connectGuarded(back_, &QPushButton::clicked, this, "back clicked", [this] { close(); });
  cardCol->addWidget(back_);
  setTabOrder(link, back_);

  // Each effect belongs to its widget once set, and the stored pointers are valid only while that
  // widget keeps it. The four widgets are siblings in the card, so no effect lies inside another.
  cardOpacity_ = new QGraphicsOpacityEffect(titleBlock_);
  titleBlock_->setGraphicsEffect(cardOpacity_);
  rowsOpacity_ = new QGraphicsOpacityEffect(rows_);
  rows_->setGraphicsEffect(rowsOpacity_);
  promptOpacity_ = new QGraphicsOpacityEffect(prompt_);
  prompt_->setGraphicsEffect(promptOpacity_);
  backOpacity_ = new QGraphicsOpacityEffect(back_);
  back_->setGraphicsEffect(backOpacity_);

  ctrl_ = new AnimationController(ui.clock, ui.timers, ui.motion, this);
  connectGuarded(ctrl_, &AnimationController::valueChanged, this, "ctrl valueChanged",
                 [this](double v) { applyEntrance(v); });
  // Visibility and the starting frame are set before the animation begins; otherwise the card's
  // contents could be painted at full opacity first.
  refresh();
  applyEntrance(0);
  ctrl_->animateTo(1.0, SuccessEntrance::kDuration);
}

SubscriptionPurchaseSuccessScreen::~SubscriptionPurchaseSuccessScreen() = default;

double SubscriptionPurchaseSuccessScreen::progress() const { return ctrl_->value(); }

// Puts every animated part in its state for timeline position t. The two casts rely on the
// constructor having stored exactly a SuccessIcon in icon_ and a FadingCard in card_.
void SubscriptionPurchaseSuccessScreen::applyEntrance(double t) {
  using P = SuccessEntrance::Part;
  static_cast<SuccessIcon*>(icon_)->set(SuccessEntrance::value(P::iconScale, t), SuccessEntrance::value(P::iconGlow, t));
  const double cardFade = SuccessEntrance::value(P::cardFade, t);
  static_cast<FadingCard*>(card_)->setFade(cardFade);
  cardOpacity_->setOpacity(cardFade);
  const double slide = 1.0 - SuccessEntrance::value(P::cardSlide, t);
  // Read from the current size hint on each step, so the distance follows the prompt being shown
  // or hidden. With a hint of 400 the margin goes from 72 px through 36 at half the slide to 0.
  const int offset = static_cast<int>(card_->sizeHint().height() * kSlideShare * slide);
  slideLayout_->setContentsMargins(0, offset, 0, 0);
  // Each part fades within the card's own fade.
  rowsOpacity_->setOpacity(cardFade * SuccessEntrance::value(P::rowsFade, t));
  promptOpacity_->setOpacity(cardFade * SuccessEntrance::value(P::rowsFade, t));
  // The card's fade ends at 0.65, exactly where the button's begins, so from there the button's
  // own curve alone decides its opacity.
  backOpacity_->setOpacity(cardFade * SuccessEntrance::value(P::buttonFade, t));
}

// Compares with the last value passed in, not with what is shown. After a successful link the
// prompt is hidden while inputGuestFlag_ is still true, so passing true again does not bring it
// back; a false followed by a true does.
void SubscriptionPurchaseSuccessScreen::setShowGuestLinkPrompt(bool show) {
  if (show == inputGuestFlag_) return;
  inputGuestFlag_ = show;
  showGuestLinkPrompt_ = show;
  refresh();
}

void SubscriptionPurchaseSuccessScreen::refresh() {
  prompt_->setVisible(showGuestLinkPrompt_);
  promptDivider_->setVisible(showGuestLinkPrompt_);
}

// Asks for the link, then syncs the profile, then hides the prompt. Without a link action it ends
// at once.
ScopedTask<void> SubscriptionPurchaseSuccessScreen::openLinkAccount() {
  if (!actions_.linkAccount) co_return;
  linking_ = true;
  const auto& t = kPurchaseTexts.of(l10n_);
  // Copies of both callbacks live in the coroutine's frame, so they stay valid across the awaits
  // whatever happens to actions_.
  const auto link = actions_.linkAccount;
  const auto sync = actions_.syncProfile;
  bool linked = false;
  try {
    linked = co_await link(t.linkAccountTitle, t.saveAccessText);
  } catch (const std::exception&) {
    // An exception counts as not linked: the prompt stays and the user can try again.
    linked = false;
  }
  // Reset before the early return, or a cancelled or failed attempt would leave the link button
  // ignoring clicks.
  linking_ = false;
  if (!linked) co_return;
  if (sync) {
    try {
      co_await sync();
    } catch (const std::exception&) {
      // The link itself succeeded; a stale profile is refreshed later.
    }
  }
  // Reached after a successful link even when the sync threw. inputGuestFlag_ is left alone, which
  // keeps a repeated true from the owner from reopening the prompt.
  showGuestLinkPrompt_ = false;
  refresh();
}

// Shared by the back button and the keys; does nothing when no navigator is found for this widget.
void SubscriptionPurchaseSuccessScreen::close() {
  if (auto* nav = Navigator::of(this)) nav->popFrom(this);
}

void SubscriptionPurchaseSuccessScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient bg(0, 0, 0, height());
  bg.setColorAt(0, QColor(0x02, 0x06, 0x17));
  bg.setColorAt(1, BrandPalette::surface());
  p.fillRect(rect(), bg);
}

// Key_Return is the main key and Key_Enter the keypad one, so both are checked. Other keys go on
// to the base class.
void SubscriptionPurchaseSuccessScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
