/*
 * Supplies the building blocks of the VPN settings pages: cards, a loading view, the banner for
 * locked settings, the info sheet and the lock hint. The cards share one painted surface and one
 * header layout. Control runs both ways: a page pushes state in, through setState() where the card
 * has one, and the cards answer with signals, storing no setting themselves. Setting a value from
 * code must stay silent, or a page's refresh would return as a user's change. A locked control
 * still reacts, but with a hint signal in place of its usual one.
 */
#include "feature/vpn_home/widgets/vpn_settings_components.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/theme/app_icons.h"
#include "common/theme/theme_style_sheet.h"
#include "feature/vpn/vpn_controller.h"
#include "widgets/app_switch.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {

const QColor kAmber{0xFFFBBF24};
const QColor kSurface{0xFF111827};
// The fourth number is the alpha: 22 of 255, a white line at about 9 percent.
const QColor kBorder{255, 255, 255, 22};
constexpr int kRadius = 18;

QLabel* textLabel(const QString& text, const QString& css, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setStyleSheet(css);
  return label;
}

// The face is a bare glyph, so label serves as both tooltip and accessible name. Each card turns
// the click into its own infoRequested signal.
QToolButton* infoButton(const QString& label, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(QString::fromUcs4(&settings_ui::kInfo, 1));
  b->setAccessibleName(label);
  b->setToolTip(label);
  b->setFocusPolicy(Qt::StrongFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QToolButton { %1 color: #94A3B8; border: none; background: transparent; } "
                                  "QToolButton:focus { color: #38BDF8; }")
                       .arg(theme_style_sheet::fontCss(QFont(app_icons::kIconFontFamily, 18))));
  return b;
}

// Title with the info button and a trailing element; the description under them.
QVBoxLayout* header(QWidget* card, QLabel*& title, QLabel*& description, const QString& titleText,
                    const QString& descriptionText, QToolButton* info, QWidget* trailing) {
  // Installs the layout on card, so it can run once per card. title and description are handed
  // back through the references for cards that change them later, and the returned column lets a
  // card add rows below. A null info or trailing is left out.
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  title = textLabel(titleText, QStringLiteral("color: white; font-size: 16px; font-weight: 600;"), card);
  row->addWidget(title, 1);
  if (info != nullptr) row->addWidget(info, 0, Qt::AlignTop);
  if (trailing != nullptr) row->addWidget(trailing, 0, Qt::AlignTop);
  column->addLayout(row);
  description = textLabel(descriptionText, QStringLiteral("color: #94A3B8; font-size: 13px;"), card);
  column->addWidget(description);
  return column;
}

}  // namespace

namespace settings_ui {
QLabel* iconLabel(char32_t codepoint, const QColor& color, int size, QWidget* parent) {
  auto* label = new QLabel(QString::fromUcs4(&codepoint, 1), parent);
  // HexArgb keeps the alpha, so 0xFF94A3B8 becomes #ff94a3b8. Passing both values to one arg()
  // call fills the places in one pass, so a percent sign in the font part is not taken for a
  // placeholder.
  label->setStyleSheet(QStringLiteral("%1 color: %2; background: transparent;")
                           .arg(theme_style_sheet::fontCss(QFont(app_icons::kIconFontFamily, size)),
                                color.name(QColor::HexArgb)));
  return label;
}
QIcon glyphIcon(char32_t codepoint, const QColor& color, int size) {
  // Drawn at double density to stay sharp: size 18 gives a 36 by 36 pixmap, and with a ratio of 2
  // the painter still works in 18 by 18 units.
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  QFont font(app_icons::kIconFontFamily);
  font.setPixelSize(size);
  p.setFont(font);
  p.setPen(color);
  p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromUcs4(&codepoint, 1));
  return QIcon(pixmap);
}
}  // namespace settings_ui

// ---- surface ----

VpnSettingsSurface::VpnSettingsSurface(QWidget* parent) : QFrame(parent) {
  setAttribute(Qt::WA_StyledBackground, false);
  // Maximum keeps a card from growing beyond its content's height when the page has room to spare.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void VpnSettingsSurface::setDimmed(bool dimmed) {
  // A page calls this on each refresh; an unchanged state returns here, so the effect is not
  // rebuilt.
  if (dimmed == dimmed_) return;
  dimmed_ = dimmed;
  if (dimmed) {
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(settings_ui::kDimmedOpacity);
    setGraphicsEffect(effect);
  } else {
    setGraphicsEffect(nullptr);
  }
}

void VpnSettingsSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // A one pixel pen is centred on the path, so the half pixel inset keeps the border inside: at a
  // width of 100 it runs from 0.5 to 99.5.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  p.fillPath(path, kSurface);
  // hasFocus() asks about the card itself, so the highlight shows for action cards, which take the
  // focus, and not when a switch inside has it.
  p.setPen(hasFocus() ? QColor(0xFF38BDF8) : kBorder);
  p.drawPath(path);
}

// ---- toggle card ----

VpnSettingsToggleCard::VpnSettingsToggleCard(const UiContext& ui, const QString& key, const QString& title,
                                             const QString& description, const QString& infoLabel, QWidget* parent)
    : VpnSettingsSurface(parent) {
  setObjectName(key);
  auto* trailing = new QWidget(this);
  auto* row = new QHBoxLayout(trailing);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  lockBadge_ = settings_ui::iconLabel(settings_ui::kLock, kAmber, 18, trailing);
  lockBadge_->setObjectName(key + QStringLiteral("-lock"));
  // The card filters the events of the badge and the switch, which is how eventFilter() catches
  // clicks on them while locked.
  lockBadge_->installEventFilter(this);
  switch_ = new AppSwitch(ui, false, trailing);
  switch_->setObjectName(key + QStringLiteral("-switch"));
  switch_->setAccessibleName(title);
  switch_->installEventFilter(this);
  row->addWidget(lockBadge_);
  row->addWidget(switch_);
  auto* info = infoButton(infoLabel, this);
  QLabel* titleLabel = nullptr;
  QLabel* descriptionLabel = nullptr;
  header(this, titleLabel, descriptionLabel, title, description, info, trailing);
  connectGuarded(info, &QToolButton::clicked, this, "info clicked", &VpnSettingsToggleCard::infoRequested);
  connectGuarded(switch_, &AppSwitch::toggled, this, "switch toggled", [this](bool on) {
    if (!updating_) emit changed(on);
  });
}

bool VpnSettingsToggleCard::value() const { return switch_->isChecked(); }

// With (true, false, true) the switch shows on, the badge appears, the card is dimmed and taps on
// the switch give lockedTapped. The dimming follows changeEnabled alone, so locked has to come
// with changeEnabled = false to look blocked.
void VpnSettingsToggleCard::setState(bool value, bool changeEnabled, bool locked) {
  updating_ = true;
  switch_->setChecked(value);
  updating_ = false;
  locked_ = locked;
  changeEnabled_ = changeEnabled;
  lockBadge_->setVisible(locked);
  // Locked: the switch shows the value but its clicks go to the hint (see eventFilter).
  switch_->setEnabled(locked || changeEnabled);
  // Without a focus policy a locked switch cannot be reached by Tab or click.
  switch_->setFocusPolicy(locked ? Qt::NoFocus : Qt::StrongFocus);
  setDimmed(!changeEnabled);
}

bool VpnSettingsToggleCard::eventFilter(QObject* watched, QEvent* event) {
  if (locked_ && (watched == switch_ || watched == lockBadge_)) {
    // Swallowed so that the switch never begins a toggle; the release alone gives the hint. A
    // double click comes as press, release, double click, release and so gives two hints.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) return true;
    if (event->type() == QEvent::MouseButtonRelease) {
      emit lockedTapped();
      return true;
    }
    // Covers a switch that already had the focus when the lock came, because a new focus policy
    // does not take it away.
    if (event->type() == QEvent::KeyPress) return true;
  }
  return VpnSettingsSurface::eventFilter(watched, event);
}

// Taking the press makes the card receive the release, wherever inside it the press began.
void VpnSettingsToggleCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

void VpnSettingsToggleCard::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the card cancels the tap. The lock is not checked here, so cardTapped also
  // comes from a locked card; the receiver has to decide.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit cardTapped();
}

// ---- action card ----

VpnSettingsActionCard::VpnSettingsActionCard(const QString& key, const QString& title, const QString& description,
                                             const QString& infoLabel, QWidget* parent)
    : VpnSettingsSurface(parent) {
  setObjectName(key);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(title);
  auto* trailing = new QWidget(this);
  auto* row = new QHBoxLayout(trailing);
  row->setContentsMargins(0, 0, 0, 0);
  lockBadge_ = settings_ui::iconLabel(settings_ui::kLock, kAmber, 18, trailing);
  lockBadge_->setObjectName(key + QStringLiteral("-lock"));
  chevron_ = settings_ui::iconLabel(settings_ui::kChevron, QColor(0xFF94A3B8), 22, trailing);
  row->addWidget(lockBadge_);
  row->addWidget(chevron_);
  auto* info = infoButton(infoLabel, this);
  QVBoxLayout* column = header(this, title_, description_, title, description, info, trailing);
  value_ = textLabel(QString(), QStringLiteral("color: #7DD3FC; font-size: 13px; font-weight: 600;"), this);
  value_->setObjectName(key + QStringLiteral("-value"));
  value_->setAlignment(Qt::AlignRight);
  column->addWidget(value_);
  connectGuarded(info, &QToolButton::clicked, this, "info clicked", &VpnSettingsActionCard::infoRequested);
  // Sets the first look: chevron shown, lock badge and value row hidden.
  setState(true, false);
}

void VpnSettingsActionCard::setTexts(const QString& title, const QString& description) {
  title_->setText(title);
  description_->setText(description);
  setAccessibleName(title);
}

// The badge and the chevron take turns. A page that is saving passes tapEnabled = false without
// locked, which dims the card but leaves the chevron; no valueText hides the value row.
void VpnSettingsActionCard::setState(bool tapEnabled, bool locked, std::optional<QString> valueText) {
  tapEnabled_ = tapEnabled;
  locked_ = locked;
  lockBadge_->setVisible(locked);
  chevron_->setVisible(!locked);
  value_->setVisible(valueText.has_value());
  value_->setText(valueText.value_or(QString()));
  if (valueText) setAccessibleDescription(*valueText);
  setDimmed(!tapEnabled || locked);
}

// The lock is tested first, because the advanced page passes tapEnabled = false along with it and
// the tap would otherwise stay silent. Neither locked nor enabled means the tap is dropped.
void VpnSettingsActionCard::activate() {
  if (locked_) {
    emit lockedTapped();
  } else if (tapEnabled_) {
    emit tapped();
  }
}

void VpnSettingsActionCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

void VpnSettingsActionCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
}

void VpnSettingsActionCard::keyPressEvent(QKeyEvent* event) {
  // Lets the card work without a mouse once it has the focus; other keys go to the base class.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    activate();
    return;
  }
  VpnSettingsSurface::keyPressEvent(event);
}

// ---- section card ----

VpnSettingsSectionCard::VpnSettingsSectionCard(const QString& key, const QString& title, const QString& description,
                                               const QString& infoLabel, QWidget* child, QWidget* parent)
    : VpnSettingsSurface(parent) {
  setObjectName(key);
  auto* info = infoButton(infoLabel, this);
  QLabel* titleLabel = nullptr;
  QLabel* descriptionLabel = nullptr;
  QVBoxLayout* column = header(this, titleLabel, descriptionLabel, title, description, info, nullptr);
  column->addSpacing(6);
  // The card becomes the child's owner, so callers may pass a widget without a parent.
  child->setParent(this);
  column->addWidget(child);
  connectGuarded(info, &QToolButton::clicked, this, "info clicked", &VpnSettingsSectionCard::infoRequested);
}

// ---- loading view ----

VpnSettingsLoadingView::VpnSettingsLoadingView(const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("vpn-settings-loading"));
  auto* outer = new QVBoxLayout(this);
  auto* surface = new VpnSettingsSurface(this);
  surface->setMaximumWidth(420);
  auto* column = new QVBoxLayout(surface);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(10);
  auto* bar = new QProgressBar(surface);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  spinner_ = bar;
  title_ = textLabel(title, QStringLiteral("color: white; font-size: 16px; font-weight: 600;"), surface);
  description_ = textLabel(description, QStringLiteral("color: #94A3B8; font-size: 13px;"), surface);
  title_->setAlignment(Qt::AlignCenter);
  description_->setAlignment(Qt::AlignCenter);
  description_->setObjectName(QStringLiteral("vpn-settings-loading-text"));
  retry_ = new QPushButton(surface);
  retry_->setObjectName(QStringLiteral("vpn-settings-retry"));
  retry_->hide();
  column->addWidget(spinner_);
  column->addWidget(title_);
  column->addWidget(description_);
  column->addWidget(retry_, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  outer->addWidget(surface, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  connectGuarded(retry_, &QPushButton::clicked, this, "retry clicked", [this] {
    // The view goes back to waiting before the signal, so a listener that fails at once can call
    // showError() and have the last word.
    retry_->hide();
    spinner_->show();
    emit retryRequested();
  });
}

void VpnSettingsLoadingView::showError(const QString& text, const QString& retryLabel) {
  spinner_->hide();
  description_->setText(text);
  description_->setStyleSheet(QStringLiteral("color: #FCA5A5; font-size: 13px;"));
  retry_->setText(retryLabel);
  retry_->setAccessibleName(retryLabel);
  retry_->show();
  retry_->setDefault(true);
  retry_->setFocus();
}

// isHidden() reads the button's own flag. isVisible() would also be false while the whole view is
// hidden and would then miss an error.
bool VpnSettingsLoadingView::showsError() const { return !retry_->isHidden(); }

// ---- locked banner ----

VpnSettingsDisabledBanner::VpnSettingsDisabledBanner(const VpnSettingsTexts& texts, VpnController& vpn,
                                                     QWidget* parent)
    : QFrame(parent), texts_(texts), vpn_(vpn) {
  setObjectName(QStringLiteral("vpn-settings-locked-banner"));
  // The id selector must match the object name above; it also keeps the border off the labels
  // inside, which are frames too.
  setStyleSheet(QStringLiteral("#vpn-settings-locked-banner { background: rgba(245,158,11,0.14); "
                               "border: 1px solid rgba(251,191,36,0.45); border-radius: 18px; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->addWidget(settings_ui::iconLabel(settings_ui::kLock, kAmber, 22, this), 0, Qt::AlignTop);
  auto* texts_column = new QVBoxLayout;
  texts_column->addWidget(
      textLabel(texts.lockedHeading, QStringLiteral("color: white; font-size: 15px; font-weight: 700;"), this));
  texts_column->addWidget(textLabel(texts.lockedText, QStringLiteral("color: #FDE68A; font-size: 13px;"), this));
  row->addLayout(texts_column, 1);
  column->addLayout(row);
  button_ = new QPushButton(this);
  button_->setObjectName(QStringLiteral("vpn-settings-turn-off"));
  button_->setMinimumHeight(44);
  button_->setIcon(settings_ui::glyphIcon(settings_ui::kPower, QColor(0xFF111827), 18));
  button_->setCursor(Qt::PointingHandCursor);
  button_->setStyleSheet(QStringLiteral(
      "QPushButton { color: #111827; background: #FBBF24; border: none; border-radius: 12px; font-weight: 700; } "
      "QPushButton:disabled { background: rgba(251,191,36,0.5); } QPushButton:focus { border: 2px solid white; }"));
  column->addWidget(button_);
  connectGuarded(button_, &QPushButton::clicked, this, "turn VPN off", [this] { spawnGuarded(turnOff()); });
  refresh();
}

// Draws the button from turningOff_ alone. Disabling it keeps a second click from calling stop()
// while one runs, and the accessible name follows the text.
void VpnSettingsDisabledBanner::refresh() {
  button_->setText(turningOff_ ? texts_.turningOff : texts_.turnOff);
  button_->setAccessibleName(button_->text());
  button_->setEnabled(!turningOff_);
}

ScopedTask<void> VpnSettingsDisabledBanner::turnOff() {
  VpnController& vpn = vpn_;
  turningOff_ = true;
  refresh();
  // The exception is kept until the button is back in its normal state, so both outcomes pass
  // through the same reset and the guard still receives the failure.
  std::exception_ptr failure;
  try {
    co_await vpn.stop();
  } catch (...) {
    failure = std::current_exception();
  }
  turningOff_ = false;
  refresh();
  // Not shown on the screen: the banner stays while the VPN is up, and the guard logs it.
  if (failure) std::rethrow_exception(failure);
}

// ---- sheets and hints ----

QCoro::Task<void> showVpnSettingsInfoSheet(Navigator& navigator, const VpnSettingsTexts& texts, QString body,
                                           QString example, QString title) {
  // body, example and title are values because the caller's strings can be gone while the sheet is
  // open: the exceptions card passes members of a local in its click handler.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* bodyLabel = textLabel(body, QStringLiteral("color: #E5E7EB; font-size: 14px;"), content);
  bodyLabel->setObjectName(QStringLiteral("vpn-settings-info-body"));
  column->addWidget(bodyLabel);
  column->addWidget(
      textLabel(texts.exampleLabel, QStringLiteral("color: #94A3B8; font-size: 12px; font-weight: 600;"), content));
  auto* exampleLabel = textLabel(example,
                                 QStringLiteral("color: #E5E7EB; font-size: 13px; border: 1px solid "
                                                "rgba(255,255,255,0.18); border-radius: 12px; padding: 10px;"),
                                 content);
  exampleLabel->setObjectName(QStringLiteral("vpn-settings-info-example"));
  column->addWidget(exampleLabel);
  QPointer<Navigator> nav(&navigator);
  CustomAlertDialog::Params params;
  params.title = title;
  params.content = content;
  params.actionsBuilder = [nav, close = texts.close](int) {
    auto* button = new QPushButton(close);
    button->setObjectName(QStringLiteral("vpn-settings-info-close"));
    button->setDefault(true);
    connectGuarded(button, &QPushButton::clicked, button, "settings info close", [nav, button] {
      if (nav) nav->popFrom(button);
    });
    return QList<QWidget*>{button};
  };
  auto* dialog = new CustomAlertDialog(navigator.ui(), std::move(params));
  dialog->setObjectName(QStringLiteral("vpn-settings-info-sheet"));
  // The answer is dropped, as the sheet only informs; the wait lasts until it closes.
  co_await navigator.showCustomBottomSheet<bool>(dialog);
}

void showVpnSettingsLockedHint(Navigator& navigator, const VpnSettingsTexts& texts) {
  SnackBarHost& host = navigator.messenger();
  // Removes what is on screen first, so repeated taps replace the hint.
  host.removeCurrentSnackBar();
  auto* label = new QLabel(texts.lockedHint);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: white;"));
  host.showSnackBar(new CustomSnackBar(navigator.ui(), label));
}

}  // namespace tovrin
