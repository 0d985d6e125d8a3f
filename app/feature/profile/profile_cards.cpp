/*
 * Draws the profile page's cards and works out what they show. Two plain functions,
 * accessCardModel and buildProfileBody, turn the profile state and a given moment into models, and
 * the widgets take those models through setModel without reading the state themselves. The hero
 * card passes the body model to its user card and the nested access model to its access card,
 * while the menu card picks its tiles from the same body model. Clicks travel the other way, as
 * signals the owner connects to. The skeleton builders at the end copy the cards' sizes and
 * margins, so the layout shifts little when real content replaces them.
 */
#include "feature/profile/profile_cards.h"

#include "common/async/connect_guarded.h"
#include "common/theme/dark_theme.h"
#include "feature/profile/profile_texts.h"
#include "widgets/bouncy_tap.h"
#include "widgets/skeleton.h"
#include "widgets/plain_label.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {

const QColor kAccent(0x38, 0xBD, 0xF8);
const QColor kGreen(0x4A, 0xDE, 0x80);
const QColor kAmber(0xF5, 0x9E, 0x0B);
const QColor kGrey(0x94, 0xA3, 0xB8);
constexpr double kHeroRadius = 22;
const QString kIconFont = QStringLiteral("Material Icons");

// The colour is written with its alpha (#AARRGGBB), so a translucent colour keeps its transparency
// in the style sheet.
QString iconStyle(int size, const QColor& color) {
  return QStringLiteral("font-family: 'Material Icons'; font-size: %1px; color: %2; background: transparent;")
      .arg(size)
      .arg(color.name(QColor::HexArgb));
}

}  // namespace

// The label's text is the glyph's name, such as "verified"; the icon font's ligatures turn that
// word into a picture. Without the font the word itself would show.
QLabel* makeIconLabel(const QString& glyph, int size, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(glyph, parent);
  label->setStyleSheet(iconStyle(size, color));
  label->setAlignment(Qt::AlignCenter);
  label->setAccessibleName(QString());
  return label;
}

// ---- card button ----

ProfileCardButton::ProfileCardButton(Look look, QString title, QString hint, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)), title_(std::move(title)), hint_(std::move(hint)) {
  // Strong focus lets both Tab and a click focus the card; paintEvent shows it by drawing the
  // border in the accent colour.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(title_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The geometry is refreshed as well as the picture because sizeHint depends on whether the hint is
// empty. The accessible name follows the title, since the painted text is not a label that
// assistive tools could read.
void ProfileCardButton::setTexts(QString title, QString hint) {
  title_ = std::move(title);
  hint_ = std::move(hint);
  setAccessibleName(title_);
  updateGeometry();
  update();
}

// A repaint is enough here: the badge takes its room from the text's width and never changes
// sizeHint.
void ProfileCardButton::setBadge(std::optional<QString> badge) {
  badge_ = std::move(badge);
  update();
}

void ProfileCardButton::setGrid(bool grid) {
  look_.grid = grid;
  updateGeometry();
  update();
}

// The vertical policy is Fixed, so in a layout this height is the card's real height. With the
// default 38 px icon box, a row is max(38, 40) + 28 = 68 px with a hint and 66 without; a grid
// cell is 14 + 38 + 10 + 40 + 14 = 116 px with a hint and 98 without. A change to the paddings in
// paintEvent must be matched here.
QSize ProfileCardButton::sizeHint() const {
  const int textHeight = hint_.isEmpty() ? 22 : 40;
  if (look_.grid) return {180, 14 + look_.iconBox + 10 + textHeight + 14};
  return {320, std::max(look_.iconBox, textHeight) + 28};
}

void ProfileCardButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the 1 px border, which is centred on the path, inside the widget
  // instead of clipping its outer half.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = look_.fill;
  if (isDown()) fill = fill.lighter(130);
  p.setPen(QPen(hasFocus() ? look_.accent : look_.border, 1));
  p.setBrush(fill);
  p.drawRoundedRect(card, look_.radius, look_.radius);

  const int pad = 14;
  const int box = look_.iconBox;
  if (box > 0) {
    QRect iconRect(pad, look_.grid ? pad : (height() - box) / 2, box, box);
    QColor boxFill = look_.accent;
    boxFill.setAlphaF(0.16);
    p.setPen(Qt::NoPen);
    p.setBrush(boxFill);
    p.drawRoundedRect(iconRect, 12, 12);
    QFont iconFont(kIconFont);
    // The glyph takes six tenths of its box in integer arithmetic: 38 * 6 / 10 gives 22 px.
    iconFont.setPixelSize(box * 6 / 10);
    p.setFont(iconFont);
    p.setPen(look_.accent);
    p.drawText(iconRect, Qt::AlignCenter, look_.icon);
  }

  // The end: a badge pill or a chevron.
  int endWidth = 0;
  // In a grid cell the end lines up with the middle of the icon box (14 + 19 = 33 px down by
  // default); in a row it sits at half the card's height.
  const int endY = look_.grid ? pad + box / 2 : height() / 2;
  if (badge_) {
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    // The extra 16 px leave 8 px on each side of the text. A badge takes the place of the chevron,
    // so the two are never drawn together.
    const int w = QFontMetrics(f).horizontalAdvance(*badge_) + 16;
    QRect pill(width() - pad - w, endY - 11, w, 22);
    QColor pillFill = look_.accent;
    pillFill.setAlphaF(0.18);
    p.setBrush(pillFill);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(pill, 11, 11);
    p.setPen(look_.accent);
    p.drawText(pill, Qt::AlignCenter, *badge_);
    endWidth = w;
  } else if (look_.chevron) {
    QFont f(kIconFont);
    f.setPixelSize(20);
    p.setFont(f);
    p.setPen(kGrey);
    QRect chevron(width() - pad - 20, endY - 10, 20, 20);
    p.drawText(chevron, Qt::AlignCenter, QStringLiteral("chevron_right"));
    endWidth = 20;
  }

  QFont titleFont = font();
  titleFont.setPixelSize(15);
  titleFont.setWeight(QFont::DemiBold);
  QFont hintFont = font();
  hintFont.setPixelSize(12);
  QRect textRect;
  if (look_.grid) {
    // In a grid cell the text starts below the icon row, so it can use the full width between the
    // paddings and need not avoid the badge or chevron.
    textRect = QRect(pad, pad + box + 10, width() - 2 * pad, height() - (pad + box + 10) - pad / 2);
  } else {
    const int left = box > 0 ? pad + box + 12 : pad + 4;
    // In a row the text must end before the badge or chevron, with an 8 px gap. A card 320 px wide
    // with a 38 px box and a chevron has its text at x = 64, with 320 - 64 - 14 - 20 - 8 = 214 px
    // for it. This is why the end is painted and measured first.
    textRect = QRect(left, 0, width() - left - pad - endWidth - 8, height());
  }
  const QFontMetrics tm(titleFont);
  const QFontMetrics hm(hintFont);
  // Title and hint are centred together as one block in a row; the 2 px is the gap between them
  // and is added only when there is a hint, so a lone title stays centred.
  const int blockHeight = tm.height() + (hint_.isEmpty() ? 0 : 2 + hm.height());
  int y = look_.grid ? textRect.top() : textRect.top() + (textRect.height() - blockHeight) / 2;
  p.setFont(titleFont);
  p.setPen(look_.titleColor);
  p.drawText(QRect(textRect.left(), y, textRect.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             tm.elidedText(title_, Qt::ElideRight, textRect.width()));
  if (!hint_.isEmpty()) {
    y += tm.height() + 2;
    p.setFont(hintFont);
    p.setPen(kGrey);
    p.drawText(QRect(textRect.left(), y, textRect.width(), hm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               hm.elidedText(hint_, Qt::ElideRight, textRect.width()));
  }
}

// ---- models ----

QColor AccessCardModel::statusColor() const { return active ? kGreen : kAmber; }

// Decides title, date line, bar and button in turn from one record. It reads no clock: the caller
// supplies `now`, so the same input gives the same card.
AccessCardModel accessCardModel(const std::optional<MobileAccess>& access, std::optional<Instant> latestPaid,
                                Instant now, const ProfileTexts& t) {
  AccessCardModel m;
  // With no record, an empty one stands in, so the fields below can be read without checks. Tests
  // that depend on a record really being there still look at `access`.
  const MobileAccess record = access.value_or(MobileAccess{});
  m.lifetime = access && profile::isLifetime(record);
  m.active = profile::isActiveAccess(access, now);
  // The trial test comes before the lifetime test, so a trial keeps the trial title whatever its
  // length. A lifetime record shows its plan's name, unless that is missing or only spaces.
  const bool trial = record.source == u"trial";
  const std::optional<Instant> valid = profile::latestDate(record.endsAt, latestPaid);
  if (trial) {
    m.title = t.trialAccess;
  } else if (m.lifetime) {
    const QString plan = record.planName.value_or(QString()).trimmed();
    m.title = plan.isEmpty() ? t.subscription : plan;
  } else {
    m.title = t.subscription;
  }
  // The order matters: an inactive record says so even if it has an end date, and a lifetime
  // record shows no date even if one is stored. Only then does a missing date mean "no
  // expiration".
  if (!m.active) {
    m.dateLine = t.inactive;
  } else if (m.lifetime) {
    m.dateLine = t.lifetime;
  } else if (!valid) {
    m.dateLine = t.noExpiration;
  } else {
    m.dateLine = t.validUntil + profile::formatDate(*valid);
  }
  // The share stays empty unless there is a running period with an end to measure against;
  // ProfileAccessCard hides its bar when it is empty.
  if (m.active && !m.lifetime && valid) m.share = profile::remainingShare(record.startsAt, *valid, now);

  // At least 36500 days, a hundred years of 365 days, counts as lifetime for choosing the button;
  // a missing duration counts as 0.
  const bool lifetimeByDays = access && record.durationDays.value_or(0) >= 36500;
  // An active purchase gets "renew", or no button at all if it is lifetime, because Button::none
  // is the default. An active record from another source with 36500 days gets "rate the app".
  if (m.active && (!access || record.source == u"purchase")) {
    if (!m.lifetime) {
      m.button = AccessCardModel::Button::renew;
      m.buttonLabel = t.renew;
    }
  } else if (lifetimeByDays) {
    m.button = AccessCardModel::Button::rateApp;
    m.buttonLabel = t.rateApp;
  } else {
    m.button = AccessCardModel::Button::getAccess;
    // Button::getAccess covers three labels: a trial offers access, another active record offers
    // renewal, and an inactive one offers a subscription. The emitted button value is the same for
    // all three.
    m.buttonLabel = trial ? t.getAccess : (m.active ? t.renew : t.subscribe);
  }
  return m;
}

// Collects each visibility decision in one place, so the widgets need no rules of their own.
// `hide` switches off the access card, the promo tile and the referral entry together.
ProfileBodyModel buildProfileBody(const ProfileState& s, bool hide, Instant now, const ProfileTexts& t) {
  ProfileBodyModel m;
  m.loading = s.loading;
  m.profileLoaded = s.profileLoaded;
  // Only a refresh with nothing loaded yet counts as loading details; a later refresh leaves the
  // cards on screen instead of swapping them for skeletons.
  m.detailsLoading = s.refreshingProfile && !s.profileLoaded;
  m.initials = profile::initials(s.displayName);
  m.displayName = profile::shownName(s.displayName, t.defaultName);
  m.savingName = s.savingDisplayName;
  m.provider = s.authProvider;
  m.identifier = s.accountIdentifier;
  m.canLink = s.authProvider == u"anonymous";
  // Two notions of "active" are kept apart. The record's own isActive drives the device tile, the
  // device numbers and the pairing code; profile::isActiveAccess drives the badge, the link advice
  // and, together with a paid date ahead, the tone.
  const bool active = s.access && s.access->isActive(now);
  const bool lifetimeAware = profile::isActiveAccess(s.access, now);
  // The paid date must be strictly later than `now`; one equal to it no longer counts. A paid date
  // ahead shows the access card even when the record itself is not active.
  const bool paidAhead = s.latestPaidAccessEndsAt && *s.latestPaidAccessEndsAt > now;
  const bool showAccess = !hide && (active || paidAhead);
  m.showActiveBadge = s.profileLoaded && lifetimeAware;
  m.showLinkAdvice = s.profileLoaded && lifetimeAware && s.authProvider == u"anonymous";
  m.showAccessCard = s.profileLoaded && showAccess;
  m.heroTappable = m.showAccessCard;
  // The warning tone is left for a visible card where neither isActiveAccess nor a paid date ahead
  // holds. With the card hidden the tone is neutral, whatever the access.
  m.tone = !m.showAccessCard ? ProfileHeroTone::neutral
                             : ((lifetimeAware || paidAhead) ? ProfileHeroTone::active : ProfileHeroTone::warning);
  m.accessCard = accessCardModel(s.access, s.latestPaidAccessEndsAt, now, t);
  m.hasActiveAccess = active;
  m.detailsFailed = !s.profileLoaded && s.refreshFailed;
  m.showMenu = s.profileLoaded || m.detailsFailed;
  m.showDevices = s.profileLoaded && active;
  // `active` implies that `s.access` is set, which makes the dereference below valid. The limit in
  // the state wins, and the record's limit is the fallback; without active access both numbers
  // stay empty.
  if (active) {
    m.deviceCount = s.deviceCount;
    m.deviceLimit = s.deviceLimit ? s.deviceLimit : s.access->deviceLimit;
  }
  m.showPromo = !hide;
  m.showReferral = !hide;
  m.showPairingQr = s.canManageDevicePairings() && !active;
  m.versionLabel = s.appVersionLabel;
  return m;
}

// ---- user card ----

ProfileUserCard::ProfileUserCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("profile-user-card"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 18, 18, 14);
  row->setSpacing(14);
  avatar_ = new QLabel(this);
  avatar_->setObjectName(QStringLiteral("profile-avatar"));
  avatar_->setFixedSize(60, 60);
  avatar_->setAlignment(Qt::AlignCenter);
  row->addWidget(avatar_, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(6);
  name_ = plainLabel(QString(), this);
  name_->setObjectName(QStringLiteral("profile-display-name"));
  name_->setStyleSheet(QStringLiteral("color: white; font-size: 19px; font-weight: 700;"));
  // An ignored width keeps a long name from widening the card: the label takes only what the badge
  // and edit button leave. setModel puts the full name in the tooltip for when it is cut.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  badge_ = makeIconLabel(QStringLiteral("verified"), 20, kGreen, this);
  badge_->setObjectName(QStringLiteral("profile-active-badge"));
  edit_ = new QToolButton(this);
  edit_->setObjectName(QStringLiteral("profile-edit-name-button"));
  edit_->setStyleSheet(QStringLiteral("QToolButton { font-family: 'Material Icons'; font-size: 18px; color: #94A3B8;"
                                      " border: none; background: transparent; }"
                                      "QToolButton:focus { color: #38BDF8; }"));
  edit_->setFocusPolicy(Qt::StrongFocus);
  edit_->setCursor(Qt::PointingHandCursor);
  connectGuarded(edit_, &QToolButton::clicked, this, "edit QToolButton clicked", &ProfileUserCard::editNameRequested);
  nameRow->addWidget(name_, 1);
  nameRow->addWidget(badge_);
  nameRow->addWidget(edit_);
  column->addLayout(nameRow);

  auto* idRow = new QHBoxLayout;
  idRow->setSpacing(6);
  providerIcon_ = makeIconLabel(QStringLiteral("mail"), 16, kGrey, this);
  identifier_ = plainLabel(QString(), this);
  identifier_->setObjectName(QStringLiteral("profile-account-identifier"));
  identifier_->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 13px;"));
  link_ = new QPushButton(this);
  link_->setObjectName(QStringLiteral("profile-link-account-button"));
  link_->setStyleSheet(QStringLiteral("QPushButton { color: #38BDF8; border: none; background: transparent;"
                                      " font-size: 13px; text-align: left; padding: 0; }"
                                      "QPushButton:disabled { color: #475569; }"));
  link_->setCursor(Qt::PointingHandCursor);
  connectGuarded(link_, &QPushButton::clicked, this, "link clicked", &ProfileUserCard::linkAccountRequested);
  idRow->addWidget(providerIcon_);
  // The identifier and the link button have the same stretch because setModel shows exactly one of
  // them, and that one fills the rest of the row.
  idRow->addWidget(identifier_, 1);
  idRow->addWidget(link_, 1);
  column->addLayout(idRow);
  advice_ = new QLabel(this);
  advice_->setObjectName(QStringLiteral("profile-link-advice"));
  advice_->setWordWrap(true);
  advice_->setStyleSheet(QStringLiteral("color: #F59E0B; font-size: 12px;"));
  column->addWidget(advice_);
  row->addLayout(column, 1);
}

// Sets each property on every call, including those for the hidden state, so nothing from an
// earlier model lingers when the account changes.
void ProfileUserCard::setModel(const ProfileBodyModel& m, const ProfileTexts& t) {
  // No name: a person icon instead of initials.
  const bool icon = m.initials == u"?";
  avatar_->setText(icon ? QStringLiteral("person") : m.initials);
  // The whole style is rebuilt each time because the person glyph needs the icon font and initials
  // need the normal one. The 30 px radius is half the fixed 60 px size, which makes the avatar a
  // circle.
  avatar_->setStyleSheet(
      QStringLiteral("border-radius: 30px; color: white; %1"
                     "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #38BDF8, stop:1 #6366F1);")
          .arg(icon ? QStringLiteral("font-family: 'Material Icons'; font-size: 32px;")
                    : QStringLiteral("font-size: 22px; font-weight: 700;")));
  name_->setText(m.displayName);
  name_->setToolTip(m.displayName);
  // The badge and the edit button share one place: with the active badge showing, the name cannot
  // be edited from here.
  badge_->setVisible(m.showActiveBadge);
  edit_->setVisible(!m.showActiveBadge);
  // Disabling the button during a save keeps a second click from requesting another edit before
  // the first is done.
  edit_->setEnabled(!m.savingName);
  // A spinner while the name is saved: the hourglass stands in for it.
  edit_->setText(m.savingName ? QStringLiteral("hourglass_empty") : QStringLiteral("edit"));
  edit_->setToolTip(t.editName);
  edit_->setAccessibleName(t.editName);
  // An identifier that is present but empty counts as missing, so the user gets the link button
  // instead of a blank line.
  const bool hasId = m.identifier.has_value() && !m.identifier->isEmpty();
  providerIcon_->setVisible(hasId);
  identifier_->setVisible(hasId);
  link_->setVisible(!hasId);
  if (hasId) {
    // This glyph remains for any provider not named below.
    QString glyph = QStringLiteral("alternate_email");
    if (m.provider == u"telegram") glyph = QStringLiteral("send");
    else if (m.provider == u"google") glyph = QStringLiteral("mail");
    else if (m.provider == u"apple") glyph = QStringLiteral("phone_iphone");
    providerIcon_->setText(glyph);
    identifier_->setText(*m.identifier);
  }
  link_->setText(t.linkSocial);
  link_->setAccessibleName(t.linkSocial);
  link_->setEnabled(m.canLink);
  advice_->setText(t.linkAdvice);
  // The advice to link an account is held back once an identifier is shown, even if the model asks
  // for it.
  advice_->setVisible(m.showLinkAdvice && !hasId);
}

// ---- access card ----

ProfileProgressBar::ProfileProgressBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("profile-access-progress"));
  setFixedHeight(6);
}

// Out-of-range values are clamped, so the fill can never run past the track: 1.2 draws a full bar
// and -0.1 an empty one.
void ProfileProgressBar::setValue(double value, QColor color) {
  value_ = std::clamp(value, 0.0, 1.0);
  color_ = color;
  update();
}

void ProfileProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 20));
  p.drawRoundedRect(rect(), 3, 3);
  // At zero only the faint track is drawn. Otherwise the fill is a share of the width: 0.25 on a
  // 200 px bar gives 50 px.
  if (value_ <= 0) return;
  p.setBrush(color_);
  p.drawRoundedRect(QRectF(0, 0, width() * value_, height()), 3, 3);
}

ProfileAccessCard::ProfileAccessCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("profile-access-card"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 12, 18, 18);
  column->setSpacing(8);
  auto* header = new QHBoxLayout;
  warning_ = makeIconLabel(QStringLiteral("warning"), 18, kAmber, this);
  title_ = plainLabel(QString(), this);  // a plan's name as the backend gives it
  title_->setObjectName(QStringLiteral("profile-access-title"));
  title_->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 700;"));
  header->addWidget(warning_);
  header->addWidget(title_, 1);
  header->addWidget(makeIconLabel(QStringLiteral("chevron_right"), 20, kGrey, this));
  column->addLayout(header);
  date_ = new QLabel(this);
  date_->setObjectName(QStringLiteral("profile-access-date"));
  column->addWidget(date_);
  bar_ = new ProfileProgressBar(this);
  column->addWidget(bar_);
  action_ = new QPushButton(this);
  action_->setObjectName(QStringLiteral("profile-access-action"));
  action_->setProperty("variant", QStringLiteral("gradient"));
  action_->setFixedHeight(46);
  action_->setCursor(Qt::PointingHandCursor);
  // The button's meaning is read from model_ at the moment of the click, so one connection serves
  // every model and setModel never has to reconnect.
  connectGuarded(action_, &QPushButton::clicked, this, "action clicked",
                 [this] { emit actionRequested(model_.button); });
  column->addWidget(action_);
}

// The model is stored first because the click handler reads its button from there.
void ProfileAccessCard::setModel(const AccessCardModel& m) {
  model_ = m;
  warning_->setVisible(!m.active);
  title_->setText(m.title);
  date_->setText(m.dateLine);
  date_->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; %3")
                           .arg(m.statusColor().name())
                           .arg(m.active ? 13 : 12)
                           .arg(m.active ? QString() : QStringLiteral("letter-spacing: 1px; font-weight: 600;")));
  bar_->setVisible(m.share.has_value());
  // The comparison is strict: a share of 0.10 turns the bar amber, while exactly 0.15 keeps the
  // status colour.
  if (m.share) bar_->setValue(*m.share, *m.share < AccessCardModel::kLowShare ? kAmber : m.statusColor());
  action_->setVisible(m.button != AccessCardModel::Button::none);
  const QString glyph = m.button == AccessCardModel::Button::rateApp ? QStringLiteral("\u2605  ") : QStringLiteral("\u26A1  ");
  // The star or lightning sign is only decoration, so the accessible name below is set to the
  // label without it.
  action_->setText(glyph + m.buttonLabel);
  action_->setAccessibleName(m.buttonLabel);
}

// ---- hero card ----

namespace {

constexpr double kHeroPressedScale = 0.97;

// The card itself: the gradient and border of the tone, under the user and access cards.
class HeroSurface final : public QWidget {
 public:
  // The surface starts without a parent and is handed to the BouncyTap afterwards. It keeps a
  // plain pointer to the hero card and asks it for the tone on each paint, so the card must
  // outlive it and must call update() when the tone changes.
  explicit HeroSurface(const ProfileHeroCard* card) : QWidget(nullptr), card_(card) {
    setAttribute(Qt::WA_StyledBackground, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // These first values are the neutral look; the active and warning tones replace both the
    // starting colour and the border. The gradient's end colour is the same for all three.
    QColor from(0x0B, 0x11, 0x20);
    QColor border = kAccent;
    border.setAlphaF(0.22);
    if (card_->tone() == ProfileHeroTone::active) {
      from = QColor(0x0A, 0x24, 0x16);
      border = QColor(0x16, 0x65, 0x34);
    } else if (card_->tone() == ProfileHeroTone::warning) {
      from = QColor(0x20, 0x12, 0x08);
      border = QColor(0x92, 0x40, 0x0E);
    }
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, QColor(0x0F, 0x17, 0x2A));
    p.setBrush(gradient);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kHeroRadius, kHeroRadius);
  }

 private:
  const ProfileHeroCard* card_;
};

}  // namespace

ProfileHeroCard::ProfileHeroCard(const UiContext& ui, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("profile-hero-card"));
  setAttribute(Qt::WA_StyledBackground, false);
  // The surface and its contents are built before tap_, because the BouncyTap takes the finished
  // surface as its content. The outer layout then holds only the tap widget.
  surface_ = new HeroSurface(this);
  auto* column = new QVBoxLayout(surface_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  user_ = new ProfileUserCard(surface_);
  column->addWidget(user_);
  divider_ = new QWidget(surface_);
  divider_->setFixedHeight(1);
  divider_->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20);"));
  column->addWidget(divider_);
  accessSkeleton_ = new ShimmerWrapper(
      ui,
      [](AnimationController& a) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("profile-access-skeleton"));
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(18, 14, 18, 18);
        l->setSpacing(10);
        auto* top = new QHBoxLayout;
        top->addWidget(new SkeletonBox(a, 140, 16, 6));
        top->addStretch();
        top->addWidget(new SkeletonBox(a, 60, 20, 10));
        l->addLayout(top);
        l->addWidget(new SkeletonBox(a, 200, 8, 4));
        // Width 0 with an expanding policy lets this placeholder fill the row, and its 46 px
        // height equals that of the access card's action button.
        auto* button = new SkeletonBox(a, 0, 46, 14);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        l->addWidget(button);
        return box;
      },
      surface_);
  column->addWidget(accessSkeleton_);
  access_ = new ProfileAccessCard(surface_);
  column->addWidget(access_);
  // The whole card is one button when it has an action: a press shrinks it, keys and
  // accessibility reach it like a click.
  tap_ = new BouncyTap(ui, surface_, nullptr, kHeroPressedScale, this);
  tap_->setObjectName(QStringLiteral("profile-hero-tap"));
  // The focus outline gets the same corner radius as the painted surface, so the two follow one
  // shape.
  tap_->setFocusRadius(kHeroRadius);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(tap_);
}

void ProfileHeroCard::setModel(const ProfileBodyModel& m, const ProfileTexts& t) {
  user_->setModel(m, t);
  const bool showSkeleton = m.detailsLoading;
  // The skeleton wins over the access card, so the two are never visible at once; the divider
  // appears with either.
  const bool showAccess = m.showAccessCard && !showSkeleton;
  divider_->setVisible(showSkeleton || showAccess);
  accessSkeleton_->setVisible(showSkeleton);
  access_->setVisible(showAccess);
  // The access card is updated only when shown; while hidden it keeps the last model it was given.
  if (showAccess) access_->setModel(m.accessCard);
  // The tap handler is replaced only when tappability changes. An empty function is passed when
  // there is nothing to open, which leaves the card without an action.
  if (tappable_ != m.heroTappable) {
    tappable_ = m.heroTappable;
    std::function<void()> onTap;
    if (tappable_) onTap = [this] { emit tapped(); };
    tap_->setOnTap(std::move(onTap));
  }
  // With the access card visible the button is announced by title and date line, joined by a
  // comma; otherwise by the user's name.
  tap_->setAccessibleName(showAccess ? m.accessCard.title + QStringLiteral(", ") + m.accessCard.dateLine
                                     : m.displayName);
  if (tone_ != m.tone) {
    tone_ = m.tone;
    surface_->update();
  }
}

// ---- menu card ----

ProfileMenuCard::ProfileMenuCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("profile-menu-card"));
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(kGap);
  // Builds a tile with no texts and ties its click to the given signal of this card. Texts,
  // visibility and grid position arrive later, through setModel and relayout.
  const auto make = [this](const char* name, const char* icon, void (ProfileMenuCard::*signal)()) {
    ProfileCardButton::Look look;
    look.icon = QString::fromLatin1(icon);
    auto* tile = new ProfileCardButton(look, QString(), QString(), this);
    tile->setObjectName(QString::fromLatin1(name));
    connect(tile, &QAbstractButton::clicked, this, signal);
    return tile;
  };
  devices_ = make("profile-devices-tile", "devices", &ProfileMenuCard::devicesRequested);
  promo_ = make("profile-promo-tile", "confirmation_number", &ProfileMenuCard::promoRequested);
  info_ = make("profile-info-tile", "info", &ProfileMenuCard::informationRequested);
  support_ = make("profile-support-tile", "support_agent", &ProfileMenuCard::supportRequested);
  qr_ = make("profile-show-device-qr-button", "qr_code_2", &ProfileMenuCard::pairingQrRequested);
}

// Large text wins over width: 15 px titles scaled above 17.5 px, a scale over about 1.17, force
// one column at any width. Otherwise the cell width decides, in integer arithmetic: 332 px gives
// (332 - 12) / 2 = 160 and two columns, 331 px gives 159 and one.
bool ProfileMenuCard::singleColumn(int width, double textScale) {
  return 15.0 * textScale > 17.5 || (width - kGap) / 2 < kMinCellWidth;
}

void ProfileMenuCard::setTextScale(double scale) {
  textScale_ = scale;
  relayout();
}

// Texts go to all five tiles, hidden ones too, so a tile that appears later is already labelled.
void ProfileMenuCard::setModel(const ProfileBodyModel& m, const ProfileTexts& t) {
  devices_->setTexts(t.devices, t.devicesHint);
  devices_->setBadge(profile::deviceCountBadge(m.deviceCount, m.deviceLimit));
  promo_->setTexts(t.promo, t.promoHint);
  info_->setTexts(t.information, t.informationHint);
  support_->setTexts(t.support, t.supportHint);
  qr_->setTexts(t.showQr, t.showQrHint);
  QList<ProfileCardButton*> next;
  if (m.showDevices) next << devices_;
  if (m.showPromo) next << promo_;
  // Information and support are added unconditionally, so the list is never empty. It therefore
  // differs from the initial empty shown_, and the first call always lays the tiles out.
  next << info_ << support_;
  if (m.showPairingQr) next << qr_;
  // Tiles are compared by pointer and order; a refresh that changes only texts or the badge leaves
  // the grid alone.
  if (next != shown_) {
    shown_ = next;
    relayout();
  }
}

void ProfileMenuCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Resizing rebuilds the grid only when the column count flips; within one arrangement the layout
  // stretches the cells by itself.
  if (singleColumn(width(), textScale_) != lastSingle_) relayout();
}

void ProfileMenuCard::relayout() {
  lastSingle_ = singleColumn(width(), textScale_);
  // All tiles leave the grid before any is placed, since a tile's cell and span depend on which
  // others are shown. removeWidget does not delete them: they stay children of this card and can
  // return later.
  for (auto* tile : {devices_, promo_, info_, support_, qr_}) {
    grid_->removeWidget(tile);
    tile->setVisible(shown_.contains(tile));
  }
  for (int i = 0; i < shown_.size(); ++i) {
    ProfileCardButton* tile = shown_[i];
    tile->setGrid(!lastSingle_);
    if (lastSingle_) {
      // One tile per row spans both columns, because both keep their stretch below; in a single
      // column it would fill only half the width.
      grid_->addWidget(tile, i, 0, 1, 2);
    } else {
      // An odd last tile takes the whole row. With three tiles, indexes 0 and 1 share row 0, and
      // index 2 lands in row 1, column 0, spanning two columns.
      const bool lastAlone = i == shown_.size() - 1 && shown_.size() % 2 == 1;
      grid_->addWidget(tile, i / 2, i % 2, 1, lastAlone ? 2 : 1);
    }
  }
  grid_->setColumnStretch(0, 1);
  grid_->setColumnStretch(1, 1);
}

// ---- skeletons ----

namespace {

// The 38 px box and 14 px margins match the defaults ProfileCardButton paints with as a grid cell;
// keep them in step when the tile changes.
QWidget* tileSkeleton(AnimationController& a) {
  auto* inner = new QWidget;
  auto* l = new QVBoxLayout(inner);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  l->addWidget(new SkeletonBox(a, 38, 38, 12));
  l->addWidget(new SkeletonBox(a, 90, 14, 5));
  l->addWidget(new SkeletonBox(a, 120, 10, 5));
  return new SkeletonCard(inner, QMargins(14, 14, 14, 14));
}

QWidget* detailsRows(AnimationController& a) {
  auto* box = new QWidget;
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(ProfileMenuCard::kGap);
  // Four placeholders always form two rows of two, with the menu card's own gap; the narrow
  // single-column form is not imitated.
  for (int i = 0; i < 4; ++i) grid->addWidget(tileSkeleton(a), i / 2, i % 2);
  return box;
}

}  // namespace

QWidget* makeProfileDetailsSkeleton(const UiContext& ui) {
  auto* w = new ShimmerWrapper(ui, [](AnimationController& a) { return detailsRows(a); });
  w->setObjectName(QStringLiteral("profile-details-skeleton"));
  return w;
}

// Placeholder for the whole page: a user card and then the same tile rows as the details skeleton.
// Every SkeletonBox receives the wrapper's one animation controller.
QWidget* makeProfileLoadingSkeleton(const UiContext& ui) {
  auto* w = new ShimmerWrapper(ui, [](AnimationController& a) {
    auto* column = new QWidget;
    auto* l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(16);
    auto* userInner = new QWidget;
    auto* row = new QHBoxLayout(userInner);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new SkeletonBox(a, 60, 60, 30));
    auto* bars = new QVBoxLayout;
    bars->addWidget(new SkeletonBox(a, 150, 18, 6));
    bars->addWidget(new SkeletonBox(a, 110, 12, 6));
    row->addLayout(bars, 1);
    row->addWidget(new SkeletonBox(a, 28, 28, 14));
    l->addWidget(new SkeletonCard(userInner, QMargins(18, 18, 18, 18)));
    l->addWidget(detailsRows(a));
    // The stretch takes up spare height, so the placeholders stay at the top instead of spreading
    // down the page.
    l->addStretch();
    return column;
  });
  w->setObjectName(QStringLiteral("profile-loading-skeleton"));
  return w;
}

}  // namespace tovrin
