/*
 * Draws the television interface and turns remote-control keys into controller calls. TvRootScreen
 * stacks the loading, pairing, error and companion pages and fills them from TvRootController:
 * `changed` rewrites everything through refresh(), `ticked` just the pairing page. Clicks go the
 * other way, into controller methods and coroutines, and their results come back through those
 * signals. Buttons ignore arrow keys so that the screen can move the focus, whereas the server
 * dialog filters its tiles' keys to hold the focus inside. Sign-out replaces the controller, so
 * the constructor and restart() must wire up the same signals.
 */
#include "feature/tv/widgets/tv_root_screen.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/theme/brand_palette.h"
#include "feature/device_pairing/qr_code_view.h"
#include "feature/tv/tv_texts.h"
#include "widgets/elided_label.h"
#include "widgets/glyph_icon.h"
#include "widgets/ui_context.h"
#include "widgets/plain_label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tovrin {

namespace {
// Besides framing the pages, the side and top margins limit the server dialog's panel in
// TvServerDialog::resizeEvent.
constexpr int kSideMargin = 48;
constexpr int kTopMargin = 32;
constexpr int kPairingGap = 48;
constexpr int kCardGap = 28;
constexpr int kInfoCardGap = 18;
constexpr int kHeaderGap = 14;
constexpr int kErrorMaxWidth = 720;
// The QR code takes this share of the page height, held between kQrMin and kQrMax; see qrSide().
constexpr double kQrHeightShare = 0.54;
constexpr int kQrMin = 220;
constexpr int kQrMax = 380;
constexpr int kTileGap = 8;

const QColor kBackground(0x02, 0x06, 0x17);
const QColor kNeutralFill(0x1E, 0x29, 0x3B);
const QColor kGreen(0x22, 0xC5, 0x5E);
const QColor kSlate(0x47, 0x55, 0x69);
const QColor kRed(0xEF, 0x44, 0x44);
const QColor kGrey(0x94, 0xA3, 0xB8);

// Glyphs of the Material icon font.
constexpr char32_t kShield = 0xE32A;
constexpr char32_t kShieldOutline = 0xE9E0;
constexpr char32_t kPerson = 0xE7FD;
constexpr char32_t kPlay = 0xE037;
constexpr char32_t kStop = 0xE047;
constexpr char32_t kGlobe = 0xE80B;
constexpr char32_t kCalendar = 0xE916;
constexpr char32_t kTv = 0xE333;
constexpr char32_t kLogout = 0xE9BA;
constexpr char32_t kRefresh = 0xE5D5;
constexpr char32_t kCloudOff = 0xE2C1;

// Remote controls and keyboards report the confirm key under different codes, so these count as
// one. Buttons and tiles both use this test and therefore react to the same keys.
bool isSelectKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select; }
bool isBackKey(int key) { return key == Qt::Key_Escape || key == Qt::Key_Back; }
bool isArrowKey(int key) {
  return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

// Plain: the labels carry the account's, the servers' and the backend's words.
QLabel* label(QWidget* parent, const char* key, const QString& style) {
  // `key` becomes the object name and the text starts empty; the screen's labels get theirs in
  // refresh(), so that a rebuilt state or another language needs no new widgets.
  auto* l = plainLabel(QString(), parent);
  l->setObjectName(QString::fromLatin1(key));
  l->setStyleSheet(style);
  l->setWordWrap(true);
  return l;
}

// Scrolls the nearest scroll area so that `widget` sits in the middle of it.
void scrollIntoView(QWidget* widget) {
  // Climbs the parent chain and stops at the first scroll area; a widget outside any scroll area
  // is left alone. With the widget's middle at y = 500 in the content and a viewport 300 high, the
  // bar goes to 500 - 150 = 350. The scroll bar clamps the value to its range, so rows near either
  // end simply stop at the edge.
  for (QWidget* p = widget->parentWidget(); p != nullptr; p = p->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(p)) {
      const QPoint inArea = widget->mapTo(area->widget(), QPoint(0, widget->height() / 2));
      area->verticalScrollBar()->setValue(inArea.y() - area->viewport()->height() / 2);
      return;
    }
  }
}

// The object name is what the callers' "#name" style rules select. Such a rule puts the background
// and border on the card alone; a rule by widget type would reach the labels inside too, since
// QLabel is a QFrame.
QFrame* card(QWidget* parent, const char* key) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(key));
  frame->setAttribute(Qt::WA_StyledBackground);
  return frame;
}
}  // namespace

// ---- button ----

TvButton::TvButton(const QString& key, char32_t glyph, QWidget* parent) : QPushButton(parent), glyph_(glyph) {
  // restyle() comes last because it builds the style sheet from the selected and emphasised flags;
  // later changes to either flag run it again.
  setObjectName(key);
  setMinimumHeight(kMinHeight);
  setFocusPolicy(Qt::StrongFocus);
  setIcon(glyphIcon(glyph, Qt::white, kIconSize));
  setIconSize(QSize(kIconSize, kIconSize));
  restyle();
}

// The companion refresh calls this on every change, so an unchanged flag returns early and spares
// Qt from parsing and applying the style sheet again.
void TvButton::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  restyle();
}

void TvButton::setEmphasised(bool emphasised) {
  if (emphasised_ == emphasised) return;
  emphasised_ = emphasised;
  restyle();
}

// Selected and emphasised share one look, the accent darkened by a factor of 1.6, and focus shows
// the full accent with a thick light border, so the focused button stands out even among selected
// ones. The first arg() call fills %1 and %2; the second fills %3, the lowest marker left.
void TvButton::restyle() {
  const QColor accent = BrandPalette::primary();
  const QString base = (selected_ || emphasised_) ? accent.darker(160).name() : kNeutralFill.name();
  setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid #334155; border-radius: 16px;"
                               " padding: 0 28px; font-size: 20px; font-weight: 600; min-height: %3px; }"
                               "QPushButton:focus { background: %2; border: 3px solid #F8FAFC; }"
                               "QPushButton:disabled { background: #111827; color: #64748B; border: 1px solid #111827; }")
                    .arg(base, accent.name())
                    .arg(kMinHeight));
}

// Select keys click here directly, without relying on which keys the base class treats as a press.
// Returning without ignore() leaves the event accepted, so the parent does not handle the same key
// again.
void TvButton::keyPressEvent(QKeyEvent* event) {
  if (isSelectKey(event->key())) {
    if (isEnabled()) click();
    return;
  }
  if (isArrowKey(event->key())) {
    // An ignored key event passes to the parent widget and so reaches TvRootScreen::keyPressEvent,
    // which moves the focus. The base class would otherwise apply its own arrow navigation between
    // buttons.
    event->ignore();
    return;
  }
  QPushButton::keyPressEvent(event);
}

// The focus can move to a button below the visible part of a scroll area, such as the sign-out
// button on a low screen; scrolling here keeps it in view.
void TvButton::focusInEvent(QFocusEvent* event) {
  QPushButton::focusInEvent(event);
  scrollIntoView(this);
}

// ---- server dialog ----

TvServerTile::TvServerTile(const model::Server& server, bool selected, QWidget* parent)
    : QAbstractButton(parent), id_(server.id), name_(server.name), city_(server.city.value_or(QString())), selected_(selected) {
  // The tile paints its own text and never calls setText(), so the accessible name has to be set
  // separately for screen readers.
  setObjectName(QStringLiteral("tv-server-tile"));
  setMinimumHeight(kMinHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(name_);
}

// Inside TvServerDialog the arrow and back keys do not get this far, because the dialog's event
// filter consumes them first. Select keys pass the filter and are handled here.
void TvServerTile::keyPressEvent(QKeyEvent* event) {
  if (isSelectKey(event->key())) {
    click();
    return;
  }
  if (isArrowKey(event->key())) {
    event->ignore();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void TvServerTile::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  scrollIntoView(this);
}

// Paints the whole tile by hand: background, focus ring, radio mark, then text. The shape is inset
// by one pixel to leave room for the antialiased edge.
void TvServerTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
  const QColor accent = BrandPalette::primary();
  // Focus is tested after selection and overrides its fill, so a tile that is both shows the
  // brighter focus colour; the filled radio mark still tells that it is selected.
  QColor fill = selected_ ? accent.darker(220) : kNeutralFill;
  if (hasFocus()) fill = accent.darker(130);
  p.fillPath(shape, fill);
  if (hasFocus()) p.strokePath(shape, QPen(QColor(0xF8, 0xFA, 0xFC), 3));
  // Radio mark.
  const QPointF centre(28, height() / 2.0);
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, 10, 10);
  if (selected_) {
    p.setBrush(Qt::white);
    p.drawEllipse(centre, 5, 5);
  }
  p.setPen(Qt::white);
  QFont nameFont = font();
  nameFont.setPixelSize(20);
  nameFont.setWeight(QFont::DemiBold);
  p.setFont(nameFont);
  // The radio mark is centred at x = 28 with radius 10 and ends near x = 38, so text from 56
  // leaves a gap. A tile 400 wide has 400 - 56 - 16 = 328 pixels for text.
  const int left = 56;
  const int textWidth = width() - left - 16;
  // Names and cities come from the service or an import link: one line each, cut to fit.
  const auto fit = [&p, textWidth](const QString& text) {
    // Measures with the painter's current font, so setFont() has to come before each call;
    // measuring the city with the larger name font would cut it too early.
    return p.fontMetrics().elidedText(text, Qt::ElideRight, textWidth);
  };
  // Without a city the name is centred over the full height. With one, the name is aligned to the
  // bottom of its box and the city to the top of the next, which keeps the pair together around
  // the middle of the tile.
  if (city_.isEmpty()) {
    p.drawText(QRect(left, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, fit(name_));
    return;
  }
  p.drawText(QRect(left, 10, textWidth, height() / 2 - 6), Qt::AlignBottom | Qt::AlignLeft, fit(name_));
  QFont cityFont = font();
  cityFont.setPixelSize(15);
  p.setFont(cityFont);
  p.setPen(kGrey);
  p.drawText(QRect(left, height() / 2 + 2, textWidth, height() / 2 - 10), Qt::AlignTop | Qt::AlignLeft, fit(city_));
}

TvServerDialog::TvServerDialog(const QString& title, const QList<model::Server>& servers,
                               std::optional<std::int64_t> currentId, std::function<void(std::int64_t)> onChosen,
                               QWidget* parent)
    : QWidget(parent) {
  // Builds one tile per server and covers the parent. The dialog knows nothing of the controller:
  // a choice leaves through onChosen, and closing is announced by dismissed().
  setObjectName(QStringLiteral("tv-server-dialog"));
  panel_ = card(this, "tv-server-dialog-panel");
  panel_->setStyleSheet(QStringLiteral("#tv-server-dialog-panel { background: #0F172A; border-radius: 24px; }"));
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  auto* heading = label(panel_, "tv-server-dialog-title", QStringLiteral("color: white; font-size: 26px; font-weight: 700;"));
  heading->setText(title);
  column->addWidget(heading);
  auto* scroll = new QScrollArea(panel_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Without this the scroll area itself could take the focus, and the keys would then go to it
  // instead of a tile.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* list = new QWidget(scroll);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(kTileGap);
  // onChosen runs foreign code that may end with this dialog being deleted. The guarded pointer
  // lets the click handler find that out before it calls dismiss().
  QPointer<TvServerDialog> self(this);
  for (const model::Server& server : servers) {
    // An empty currentId compares unequal to every id, so no tile is marked when no server is
    // chosen.
    auto* tile = new TvServerTile(server, currentId == server.id, list);
    rows->addWidget(tile);
    // Key presses go to the focused tile first; the filter lets the dialog act on them before the
    // tile does.
    tile->installEventFilter(this);
    tiles_.push_back(tile);
    // The id is copied because the handler outlives this loop and its reference to the server.
    const std::int64_t id = server.id;
    connectGuarded(tile, &QAbstractButton::clicked, this, "tile clicked", [self, onChosen, id] {
      // Calling an empty std::function throws, so a dialog built without a callback just closes.
      if (onChosen) onChosen(id);
      if (self) self->dismiss();
    });
  }
  // Takes up the spare height, so a short list stays at the top instead of spreading over the
  // panel.
  rows->addStretch();
  // The list already has its layout at this point, as QScrollArea requires: a layout added after
  // setWidget() would leave the content invisible.
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  // The chosen server's row takes the focus, else the first.
  TvServerTile* first = nullptr;
  for (TvServerTile* tile : tiles_) {
    if (tile->isSelected()) first = tile;
  }
  if (first == nullptr && currentId == std::nullopt && !tiles_.empty()) first = tiles_.front();
  if (first == nullptr && !tiles_.empty()) first = tiles_.front();
  // The dialog is not shown yet, so this focus may not take effect at once; showServers() checks
  // after show() and sets it again if no tile has it.
  if (first != nullptr) first->setFocus(Qt::OtherFocusReason);
  if (parent != nullptr) setGeometry(parent->rect());
}

// Sees the events of the tiles, where it is installed. Left counts as Up and Right as Down because
// the list has one column. Returning true stops the event before the tile, while other keys,
// select among them, go on to it.
bool TvServerDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Left) {
      moveFocus(false);
      return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Right) {
      moveFocus(true);
      return true;
    }
    if (isBackKey(key->key())) {
      dismiss();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Moves one tile and stops at the ends without wrapping. With three tiles and the last focused,
// forward gives 2 + 1 = 3, clamped to 2; back from the first gives -1, clamped to 0. An empty list
// must return early, since std::clamp needs a lower bound that is not above the upper one.
void TvServerDialog::moveFocus(bool forward) {
  if (tiles_.empty()) return;
  int index = 0;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    if (tiles_[i]->hasFocus()) index = static_cast<int>(i);
  }
  index = std::clamp(index + (forward ? 1 : -1), 0, static_cast<int>(tiles_.size()) - 1);
  tiles_[static_cast<std::size_t>(index)]->setFocus(Qt::OtherFocusReason);
}

// Receives the keys that the tiles leave unhandled. Accepting them stops them from rising to the
// screen, which would move the focus to the buttons behind the dialog.
void TvServerDialog::keyPressEvent(QKeyEvent* event) {
  if (isBackKey(event->key())) {
    dismiss();
    return;
  }
  // Keys stay inside the dialog while it is open.
  event->accept();
}

// Presses on the title or the panel's padding are passed up to the dialog as well, so the position
// is checked and just a press outside the panel closes it.
void TvServerDialog::mousePressEvent(QMouseEvent* event) {
  if (!panel_->geometry().contains(event->position().toPoint())) dismiss();
}

// Runs inside a tile's click or key handler, so the dialog must not be deleted on the spot: that
// would destroy the tile while its handler is still on the stack. It is hidden first, so listeners
// of dismissed() can already move the focus elsewhere.
void TvServerDialog::dismiss() {
  hide();
  emit dismissed();
  deleteLater();
}

// A translucent black layer, 160 of 255 opaque, that dims the page behind the panel.
void TvServerDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 160));
}

void TvServerDialog::resizeEvent(QResizeEvent*) {
  // Takes the smaller of kMaxSize and the dialog's size less the page margins. A dialog of 1280 by
  // 720 allows at most 1280 - 96 = 1184 by 720 - 64 = 656, and the panel is then centred.
  const QSize size(std::min(kMaxSize.width(), width() - 2 * kSideMargin),
                   std::min(kMaxSize.height(), height() - 2 * kTopMargin));
  panel_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

// ---- screen ----

TvRootScreen::TvRootScreen(const UiContext& ui, TvRootDeps deps, QWidget* parent)
    : QWidget(parent), ui_(ui), deps_(deps), controller_(std::make_unique<TvRootController>(deps)) {
  // Builds every page before any signal is connected, because refresh() writes to the widgets of
  // all pages, whichever one is showing.
  setObjectName(QStringLiteral("tv-root-screen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kTopMargin);
  routes_ = new QStackedWidget(this);
  outer->addWidget(routes_);

  loading_ = new QWidget(routes_);
  loading_->setObjectName(QStringLiteral("tv-loading"));
  auto* loadingColumn = new QVBoxLayout(loading_);
  auto* spinner = new QProgressBar(loading_);
  // An empty range turns the progress bar into a busy indicator that shows no percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(240);
  loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
  routes_->addWidget(loading_);

  buildPairing();
  buildError();
  buildCompanion();

  // These three connections belong to the controller object and go with it, so restart() makes
  // them again for its successor.
  connectGuarded(controller_.get(), &TvRootController::changed, this, "controller changed", &TvRootScreen::refresh);
  connectGuarded(controller_.get(), &TvRootController::ticked, this, "controller ticked",
                 &TvRootScreen::refreshPairing);
  // Queued: the controller that signals is replaced, and must not go inside its own signal.
  connectGuarded(controller_.get(), &TvRootController::signedOut, this, "controller signedOut", &TvRootScreen::restart,
                 Qt::QueuedConnection);
  // Shows the controller's initial loading state and fills in the texts; start-up itself waits for
  // the first show event.
  refresh();
}

TvRootScreen::~TvRootScreen() = default;

void TvRootScreen::buildPairing() {
  pairingPage_ = new QWidget(routes_);
  pairingPage_->setObjectName(QStringLiteral("tv-pairing"));
  auto* row = new QHBoxLayout(pairingPage_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kPairingGap);
  auto* left = new QVBoxLayout;
  left->setSpacing(14);
  left->addStretch();
  brand_ = label(pairingPage_, "tv-pairing-brand",
                 QStringLiteral("color: %1; font-size: 22px; font-weight: 700;").arg(BrandPalette::primary().name()));
  pairTitle_ = label(pairingPage_, "tv-pairing-title", QStringLiteral("color: white; font-size: 40px; font-weight: 800;"));
  instruction_ = label(pairingPage_, "tv-pairing-instruction", QStringLiteral("color: #CBD5E1; font-size: 20px;"));
  shortCaption_ = label(pairingPage_, "tv-pairing-short-caption", QStringLiteral("color: #94A3B8; font-size: 16px;"));
  shortCode_ = label(pairingPage_, "tv-pairing-short-code",
                     QStringLiteral("color: white; font-size: 56px; font-weight: 800; letter-spacing: 10px;"));
  countdown_ = label(pairingPage_, "tv-pairing-countdown", QString());
  retryPairing_ = new TvButton(QStringLiteral("tv-pairing-retry"), kRefresh, pairingPage_);
  // The list order is the order on the page from top to bottom, and the stretches around it keep
  // the column centred vertically.
  for (QWidget* w : std::initializer_list<QWidget*>{brand_, pairTitle_, instruction_, shortCaption_, shortCode_, countdown_}) {
    left->addWidget(w);
  }
  left->addWidget(retryPairing_, 0, Qt::AlignLeft);
  left->addStretch();
  row->addLayout(left, 1);
  // A lasting place for the QR code: showQr() deletes and rebuilds the code inside it without
  // touching the row's layout.
  qrSlot_ = new QWidget(pairingPage_);
  qrSlot_->setObjectName(QStringLiteral("tv-pairing-qr-slot"));
  auto* slotLayout = new QVBoxLayout(qrSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  row->addWidget(qrSlot_, 0, Qt::AlignVCenter);
  routes_->addWidget(pairingPage_);
  connectGuarded(retryPairing_, &QPushButton::clicked, this, "retryPairing clicked",
                 [this] { spawnGuarded(controller_->createPairing(), "TV new pairing"); });
}

void TvRootScreen::buildError() {
  errorPage_ = new QWidget(routes_);
  errorPage_->setObjectName(QStringLiteral("tv-error"));
  auto* outer = new QVBoxLayout(errorPage_);
  auto* box = new QWidget(errorPage_);
  box->setMaximumWidth(kErrorMaxWidth);
  auto* column = new QVBoxLayout(box);
  column->setSpacing(16);
  auto* icon = new QLabel(box);
  icon->setPixmap(glyphIcon(kCloudOff, kRed, 96).pixmap(96, 96));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  errorTitle_ = label(box, "tv-error-title", QStringLiteral("color: white; font-size: 32px; font-weight: 800;"));
  errorTitle_->setAlignment(Qt::AlignCenter);
  errorText_ = label(box, "tv-error-text", QStringLiteral("color: #CBD5E1; font-size: 18px;"));
  errorText_->setAlignment(Qt::AlignCenter);
  // Caps the message at three lines plus 8 pixels, by the line spacing measured while the page is
  // built, so a long error cannot push the retry button off the screen. A spacing of 20 gives 68
  // pixels.
  errorText_->setMaximumHeight(errorText_->fontMetrics().lineSpacing() * 3 + 8);
  retryError_ = new TvButton(QStringLiteral("tv-error-retry"), kRefresh, box);
  column->addWidget(errorTitle_);
  column->addWidget(errorText_);
  column->addWidget(retryError_, 0, Qt::AlignHCenter);
  outer->addStretch();
  outer->addWidget(box, 0, Qt::AlignHCenter);
  outer->addStretch();
  routes_->addWidget(errorPage_);
  connectGuarded(retryError_, &QPushButton::clicked, this, "retryError clicked",
                 [this] { spawnGuarded(controller_->bootstrap(), "TV retry"); });
}

// The companion page has a second stack of its own for the VPN and profile sections; the header
// with the section buttons lies above it and stays visible in both.
void TvRootScreen::buildCompanion() {
  companion_ = new QWidget(routes_);
  companion_->setObjectName(QStringLiteral("tv-companion"));
  auto* column = new QVBoxLayout(companion_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(28);
  auto* headerRow = new QHBoxLayout;
  headerRow->setSpacing(kHeaderGap);
  header_ = label(companion_, "tv-header-title", QStringLiteral("color: white; font-size: 32px; font-weight: 800;"));
  headerRow->addWidget(header_, 1);
  vpnSection_ = new TvButton(QStringLiteral("tv-section-vpn"), kShield, companion_);
  profileSection_ = new TvButton(QStringLiteral("tv-section-profile"), kPerson, companion_);
  headerRow->addWidget(vpnSection_);
  headerRow->addWidget(profileSection_);
  column->addLayout(headerRow);
  sections_ = new QStackedWidget(companion_);
  column->addWidget(sections_, 1);

  // VPN section.
  homePanel_ = new QWidget(sections_);
  homePanel_->setObjectName(QStringLiteral("tv-home-panel"));
  auto* cards = new QHBoxLayout(homePanel_);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(kCardGap);
  statusCard_ = card(homePanel_, "tv-status-card");
  auto* statusColumn = new QVBoxLayout(statusCard_);
  statusColumn->setContentsMargins(28, 28, 28, 28);
  statusColumn->setSpacing(14);
  shield_ = new QLabel(statusCard_);
  shield_->setObjectName(QStringLiteral("tv-status-shield"));
  status_ = label(statusCard_, "tv-status-label", QStringLiteral("color: white; font-size: 34px; font-weight: 800;"));
  ready_ = label(statusCard_, "tv-status-ready", QStringLiteral("color: #94A3B8; font-size: 18px;"));
  toggle_ = new TvButton(QStringLiteral("tv-vpn-toggle"), kPlay, statusCard_);
  // Set once and kept, so the main action has the accent fill whether the tunnel is up or down.
  toggle_->setEmphasised(true);
  statusColumn->addWidget(shield_);
  statusColumn->addWidget(status_);
  statusColumn->addWidget(ready_);
  statusColumn->addStretch();
  statusColumn->addWidget(toggle_);
  cards->addWidget(statusCard_, 1);
  auto* serverCard = card(homePanel_, "tv-server-card");
  serverCard->setStyleSheet(QStringLiteral("#tv-server-card { background: #0F172A; border: 1px solid #1E293B; border-radius: 24px; }"));
  auto* serverColumn = new QVBoxLayout(serverCard);
  serverColumn->setContentsMargins(28, 28, 28, 28);
  serverColumn->setSpacing(10);
  serverCaption_ = label(serverCard, "tv-server-caption", QStringLiteral("color: #94A3B8; font-size: 16px;"));
  // The server's name and city as the service or an import link wrote them: plain, cut to fit.
  serverName_ = new ElidedLabel(serverCard);
  serverName_->setObjectName(QStringLiteral("tv-server-name"));
  serverName_->setStyleSheet(QStringLiteral("color: white; font-size: 28px; font-weight: 700;"));
  serverCity_ = new ElidedLabel(serverCard);
  serverCity_->setObjectName(QStringLiteral("tv-server-city"));
  serverCity_->setStyleSheet(QStringLiteral("color: #CBD5E1; font-size: 18px;"));
  choose_ = new TvButton(QStringLiteral("tv-choose-server"), kGlobe, serverCard);
  serverColumn->addWidget(serverCaption_);
  serverColumn->addWidget(serverName_);
  serverColumn->addWidget(serverCity_);
  serverColumn->addStretch();
  serverColumn->addWidget(choose_);
  cards->addWidget(serverCard, 1);
  sections_->addWidget(homePanel_);

  // Profile section.
  auto* scroll = new QScrollArea(sections_);
  scroll->setObjectName(QStringLiteral("tv-profile-panel"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("#tv-profile-panel, #tv-profile-content { background: transparent; }"));
  // The viewport would otherwise paint its own background; together with the transparent style
  // above, this lets the screen's dark fill show through.
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setFocusPolicy(Qt::NoFocus);
  profilePanel_ = scroll;
  auto* profileContent = new QWidget(scroll);
  profileContent->setObjectName(QStringLiteral("tv-profile-content"));
  auto* profileColumn = new QVBoxLayout(profileContent);
  profileColumn->setContentsMargins(0, 0, 0, 0);
  profileColumn->setSpacing(kInfoCardGap);
  // Adds one card to the column and hands its two labels back through the pointer references,
  // which are the members that refreshCompanion() fills. The calls below therefore set the order
  // of the cards. `key` serves as both object name and style selector, while the label names
  // repeat on each card, so finding a label by name has to start from its card.
  auto infoCard = [&](const char* key, char32_t glyph, QLabel*& caption, QLabel*& value) {
    auto* frame = card(profileContent, key);
    frame->setStyleSheet(QStringLiteral("#%1 { background: #0F172A; border: 1px solid #1E293B; border-radius: 20px; }")
                             .arg(QString::fromLatin1(key)));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(24, 18, 24, 18);
    row->setSpacing(20);
    auto* icon = new QLabel(frame);
    icon->setPixmap(glyphIcon(glyph, BrandPalette::primary(), 36).pixmap(36, 36));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    caption = label(frame, "tv-info-label", QStringLiteral("color: #94A3B8; font-size: 15px;"));
    value = label(frame, "tv-info-value", QStringLiteral("color: white; font-size: 24px; font-weight: 600;"));
    texts->addWidget(caption);
    texts->addWidget(value);
    row->addLayout(texts, 1);
    profileColumn->addWidget(frame);
  };
  infoCard("tv-account-card", kPerson, accountLabel_, accountValue_);
  infoCard("tv-access-card", kCalendar, accessLabel_, accessValue_);
  infoCard("tv-device-card", kTv, deviceLabel_, deviceValue_);
  signOut_ = new TvButton(QStringLiteral("tv-sign-out"), kLogout, profileContent);
  profileColumn->addWidget(signOut_, 0, Qt::AlignLeft);
  profileColumn->addStretch();
  scroll->setWidget(profileContent);
  sections_->addWidget(scroll);
  routes_->addWidget(companion_);

  connectGuarded(vpnSection_, &QPushButton::clicked, this, "vpnSection clicked",
                 [this] { controller_->setSection(TvSection::home); });
  connectGuarded(profileSection_, &QPushButton::clicked, this, "profileSection clicked",
                 [this] { controller_->setSection(TvSection::profile); });
  // The chosen server is looked up at the moment of the click. It can be empty when the tunnel is
  // active, since the button then stays enabled for disconnecting.
  connectGuarded(toggle_, &QPushButton::clicked, this, "toggle clicked",
                 [this] { spawnGuarded(controller_->toggleVpn(controller_->chosenServer()), "TV VPN toggle"); });
  connectGuarded(choose_, &QPushButton::clicked, this, "choose clicked", &TvRootScreen::showServers);
  connectGuarded(signOut_, &QPushButton::clicked, this, "signOut clicked",
                 [this] { spawnGuarded(controller_->logout(), "TV sign-out"); });
}

// Opens the server list over the whole screen, replacing a dialog that is still open; deleting a
// null pointer does nothing. Without a chosen server currentId stays empty and no tile is marked.
void TvRootScreen::showServers() {
  delete dialog_;
  const auto current = controller_->chosenServer();
  std::optional<std::int64_t> currentId;
  if (current) currentId = current->id;
  // The callback keeps a bare pointer to this controller, which restart() may replace, so it is
  // wrapped by that controller's lifetime scope.
  TvRootController* controller = controller_.get();
  dialog_ = new TvServerDialog(controller_->texts().chooseServer, controller_->servers(), currentId,
                               controller->lifetimeScope().whileAlive(
                                   [controller](std::int64_t id) { controller->chooseServer(id); }),
                               this);
  // Forgetting the dialog here, before its deferred deletion, keeps resizeEvent() and the next
  // showServers() from working on a closed one. The focus returns to the button that opened it,
  // unless the page has changed and the button is hidden.
  connectGuarded(dialog_, &TvServerDialog::dismissed, this, "dialog dismissed", [this] {
    dialog_ = nullptr;
    if (choose_->isVisible()) choose_->setFocus(Qt::OtherFocusReason);
  });
  dialog_->show();
  dialog_->raise();
  // A second chance for the focus now that the dialog is visible: if no tile has it, the selected
  // tile gets it, or the first when none is selected.
  for (TvServerTile* tile : dialog_->tiles()) {
    if (tile->hasFocus()) return;
  }
  if (!dialog_->tiles().empty()) {
    TvServerTile* target = dialog_->tiles().front();
    for (TvServerTile* tile : dialog_->tiles()) {
      if (tile->isSelected()) target = tile;
    }
    target->setFocus(Qt::OtherFocusReason);
  }
}

void TvRootScreen::restart() {
  // A fresh state, as a new root screen would start: the pairing view follows without a token.
  delete dialog_;
  dialog_ = nullptr;
  // The dialog goes first because its callback refers to the old controller. The new controller is
  // constructed before the assignment destroys the old one, which ends the old coroutines.
  controller_ = std::make_unique<TvRootController>(deps_);
  connectGuarded(controller_.get(), &TvRootController::changed, this, "controller changed", &TvRootScreen::refresh);
  connectGuarded(controller_.get(), &TvRootController::ticked, this, "controller ticked",
                 &TvRootScreen::refreshPairing);
  connectGuarded(controller_.get(), &TvRootController::signedOut, this, "controller signedOut", &TvRootScreen::restart,
                 Qt::QueuedConnection);
  // Returns to the loading page. It also records the loading route, so that a later arrival at the
  // home view counts as a change and sets the focus again.
  refresh();
  // Started directly, since the screen is already visible and showEvent() does its part just once.
  spawnGuarded(controller_->bootstrap(), "TV start-up");
}

void TvRootScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever the screen is hidden and shown, but start-up must run once; a
  // second run would begin the session anew.
  if (started_) return;
  started_ = true;
  // After the first frame.
  deferGuarded(this, "deferred tv root screen", [self = QPointer(this)] {
    // The screen may be gone by the time the deferred call runs, hence the check. The controller
    // is read at that moment, not when the call is queued.
    if (self) spawnGuarded(self->controller_->bootstrap(), "TV start-up");
  });
}

void TvRootScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackground);
}

// The QR code has a fixed size and the dialog is in no layout, so neither would follow a new
// screen size by itself.
void TvRootScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (qr_ != nullptr) qr_->setFixedSize(qrSide(), qrSide());
  if (dialog_ != nullptr) dialog_->setGeometry(rect());
}

// Handles the keys that the focused button passes up. Back goes to the controller first, which
// uses it to leave the profile section; when it has no use for the key, backRequested() passes it
// to the owner of the screen.
void TvRootScreen::keyPressEvent(QKeyEvent* event) {
  if (isBackKey(event->key())) {
    if (!controller_->handleBack()) emit backRequested();
    return;
  }
  // All four arrows walk the tab order: Left and Up go back, Right and Down go forward. Hidden and
  // disabled buttons are skipped by Qt, so the path adapts to the page being shown.
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up) {
    focusNextPrevChild(false);
    return;
  }
  if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down) {
    focusNextPrevChild(true);
    return;
  }
  QWidget::keyPressEvent(event);
}

// Brings every page in line with the controller, including hidden ones, so a page is already up to
// date when the route switches to it. It can be called at any time and as often as needed.
void TvRootScreen::refresh() {
  const TvRoute route = controller_->route();
  QWidget* page = loading_;
  switch (route) {
    case TvRoute::loading:
      page = loading_;
      break;
    case TvRoute::pairing:
      page = pairingPage_;
      break;
    case TvRoute::home:
      page = companion_;
      break;
    case TvRoute::error:
      page = errorPage_;
      break;
  }
  routes_->setCurrentWidget(page);
  const TvTexts& t = controller_->texts();
  errorTitle_->setText(t.loadFailed);
  errorText_->setText(controller_->error().value_or(QString()));
  retryError_->setText(t.tryAgain);
  retryError_->setAccessibleName(t.tryAgain);
  refreshPairing();
  refreshCompanion();
  // Compared before the shown values are overwritten. Changes arrive for many reasons, and setting
  // the focus on each would pull it away from the button the user has moved to. Going from loading
  // to home focuses the VPN section button; a later server update leaves the focus alone.
  const bool routeChanged = route != shownRoute_;
  const bool sectionChanged = controller_->section() != shownSection_;
  shownRoute_ = route;
  shownSection_ = controller_->section();
  // Autofocus: the view's first control when the view changes.
  if (route == TvRoute::error && routeChanged) retryError_->setFocus(Qt::OtherFocusReason);
  if (route == TvRoute::home && (routeChanged || sectionChanged)) {
    (controller_->section() == TvSection::home ? vpnSection_ : profileSection_)->setFocus(Qt::OtherFocusReason);
  }
}

// Runs about once a second while the countdown ticks, so it does costly work just when something
// differs. Without a pairing it sets the fixed texts and leaves the code and countdown as they
// are.
void TvRootScreen::refreshPairing() {
  const TvTexts& t = controller_->texts();
  brand_->setText(t.brand);
  pairTitle_->setText(t.pairTitle);
  instruction_->setText(t.pairInstruction);
  shortCaption_->setText(t.shortCode);
  retryPairing_->setText(t.tryAgain);
  retryPairing_->setAccessibleName(t.tryAgain);
  const auto& pairing = controller_->pairing();
  if (!pairing) return;
  showQr(pairing->qrPayload);
  const QString code = pairing->shortCode.value_or(QString());
  // The short code is optional; without one both the caption and the code disappear, so no heading
  // stands over an empty line.
  shortCaption_->setVisible(!code.isEmpty());
  shortCode_->setVisible(!code.isEmpty());
  shortCode_->setText(code);
  const bool expired = controller_->pairingExpired(*pairing);
  if (expired) {
    countdown_->setText(t.codeExpired);
    countdown_->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(kRed.name()));
  } else {
    countdown_->setText(t.codeExpiresIn + controller_->pairingRemaining(*pairing));
    countdown_->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(kGrey.name()));
  }
  // isVisibleTo() tells whether the button would show along with its page, even while another page
  // is in front. At the tick when the code expires it is still hidden and so gets the focus; on
  // the next tick it counts as shown and the focus is not taken again.
  const bool retryWasShown = retryPairing_->isVisibleTo(pairingPage_);
  retryPairing_->setVisible(expired);
  if (expired && !retryWasShown && controller_->route() == TvRoute::pairing) retryPairing_->setFocus(Qt::OtherFocusReason);
}

// A page height of 656 gives 656 * 0.54 = 354 pixels. A height of 400 gives 216, raised to 220,
// and 1016 gives 548, lowered to 380.
int TvRootScreen::qrSide() const {
  return std::clamp(static_cast<int>(routes_->height() * kQrHeightShare), kQrMin, kQrMax);
}

// Encoding and building the view happen for a new payload, not on every tick. After a failed
// encoding qr_ is null, so the next call tries the same payload again.
void TvRootScreen::showQr(const QString& payload) {
  if (qr_ != nullptr && payload == qrPayload_) return;
  delete qr_;
  // Cleared before encoding, because encodeQrMatrix() may throw; the pointer would otherwise still
  // refer to the deleted view, and resizeEvent() would use it.
  qr_ = nullptr;
  qrPayload_ = payload;
  try {
    qr_ = new QrCodeView(encodeQrMatrix(payload), qrSide(), qrSlot_);
  } catch (const QrEncodeError&) {
    // Nothing to scan; the short code still pairs.
    return;
  }
  qr_->setObjectName(QStringLiteral("tv-pairing-qr"));
  qrSlot_->layout()->addWidget(qr_);
}

// Rewrites both sections from the controller's present state. Nothing is remembered from the
// previous call, so the order in which VPN, server and account updates arrive does not matter.
void TvRootScreen::refreshCompanion() {
  const TvTexts& t = controller_->texts();
  header_->setText(t.header);
  vpnSection_->setText(t.vpn);
  vpnSection_->setAccessibleName(t.vpn);
  profileSection_->setText(t.profile);
  profileSection_->setAccessibleName(t.profile);
  const bool profile = controller_->section() == TvSection::profile;
  vpnSection_->setSelected(!profile);
  profileSection_->setSelected(profile);
  sections_->setCurrentWidget(profile ? profilePanel_ : homePanel_);

  const bool active = controller_->tunnelActive();
  const auto chosen = controller_->chosenServer();
  shield_->setPixmap(glyphIcon(active ? kShield : kShieldOutline, active ? kGreen : kGrey, 72).pixmap(72, 72));
  statusCard_->setStyleSheet(QStringLiteral("#tv-status-card { background: #0F172A; border: 2px solid %1; border-radius: 24px; }")
                                 .arg((active ? kGreen : kSlate).name()));
  status_->setText(controller_->statusLabel(controller_->vpnState()));
  ready_->setText(t.ready);
  toggle_->setText(active ? t.disconnect : t.connect);
  // Copied from the visible text, so a screen reader names the same action as the button.
  toggle_->setAccessibleName(toggle_->text());
  toggle_->setIcon(glyphIcon(active ? kStop : kPlay, Qt::white, TvButton::kIconSize));
  // Disabled while a toggle is running, and when there is nothing to act on. With no tunnel and no
  // chosen server it is off; with an active tunnel it stays on even without a chosen server, so
  // the user can still disconnect.
  toggle_->setEnabled(!controller_->vpnBusy() && (active || chosen.has_value()));
  serverCaption_->setText(t.server);
  const auto activeName = controller_->activeServerName();
  // The active connection's name comes first, since the tunnel may run on a server other than the
  // chosen one; then the chosen server's name, then the notice that there are none.
  serverName_->setFullText(activeName ? *activeName : chosen ? chosen->name : t.noServers);
  const QString city = chosen ? chosen->city.value_or(QString()) : QString();
  serverCity_->setFullText(city);
  // Hiding the empty label also removes its row and spacing from the card.
  serverCity_->setVisible(!city.isEmpty());
  choose_->setText(t.chooseServer);
  choose_->setAccessibleName(t.chooseServer);
  // The choice is locked while the tunnel is active, so changing servers means disconnecting
  // first; an empty list offers nothing to open.
  choose_->setEnabled(!controller_->servers().isEmpty() && !active);

  accountLabel_->setText(t.account);
  // The account, access and device values come from the controller as finished text, so rules
  // about their wording belong there and not in the screen.
  accountValue_->setText(controller_->accountText());
  accessLabel_->setText(t.access);
  accessValue_->setText(controller_->accessText());
  deviceLabel_->setText(t.currentDevice);
  deviceValue_->setText(controller_->deviceText());
  signOut_->setText(t.signOut);
  signOut_->setAccessibleName(t.signOut);
}

}  // namespace tovrin
