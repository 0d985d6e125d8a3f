/*
 * Shows the reviewer's configurations as a column of cards, or a hint with an add button while
 * there are none. Control runs in a circle: a card's button emits a signal, the screen passes the
 * card's index to the controller, and the controller's `changed` brings the screen back to
 * refresh(), which writes the new state into the cards. Cards hold no data of their own beyond
 * what setView last gave them. Card number i always stands for entry number i, and the click
 * handlers rely on that.
 */
#include "feature/reviewer/widgets/reviewer_screen.h"

#include "common/animation/animation_controller.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/theme/brand_palette.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/widgets/server_link_dialog.h"
#include "widgets/glyph_icon.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {
constexpr int kCardSpacing = 12;
// The time a card takes to fade between its plain and active looks.
constexpr auto kHighlightDuration = std::chrono::milliseconds(240);
constexpr double kCardRadius = 20;
// ReviewerCard::paintEvent uses this for the card's body and adds 3 for the glow around it.
constexpr int kTopBarButton = 42;
// Glyphs of the Material icon font.
constexpr char32_t kHubGlyph = 0xE9F4;
constexpr char32_t kServerGlyph = 0xE875;
constexpr char32_t kPowerGlyph = 0xE8AC;
constexpr char32_t kPowerOffGlyph = 0xE646;
constexpr char32_t kDeleteGlyph = 0xE872;
constexpr char32_t kPersonGlyph = 0xE7FD;
constexpr char32_t kAddGlyph = 0xE145;
// Replaces the power glyph on the card whose connection is being changed.
constexpr char32_t kBusyGlyph = 0xE88B;

const QColor kConnectedGreen(0x22, 0xC5, 0x5E);
const QColor kDisconnectRed(0xEF, 0x44, 0x44);

// Makes a round button for the top bar. It has no text, so the tooltip doubles as its accessible
// name; `key` becomes the object name.
QToolButton* iconButton(QWidget* parent, const char* key, char32_t glyph, const QString& tooltip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(key));
  b->setFixedSize(kTopBarButton, kTopBarButton);
  b->setIcon(glyphIcon(glyph, Qt::white, 22));
  b->setIconSize(QSize(22, 22));
  b->setToolTip(tooltip);
  b->setAccessibleName(tooltip);
  // Lets both Tab and a click focus the button, which the focus border in the style sheet makes
  // visible.
  b->setFocusPolicy(Qt::StrongFocus);
  // The 21 px radius is half of kTopBarButton, which makes the button a circle; change the two
  // together.
  b->setStyleSheet(QStringLiteral("QToolButton { background: rgba(255,255,255,0.08); border-radius: 21px; }"
                                  "QToolButton:focus { border: 1px solid #38BDF8; }"
                                  "QToolButton:disabled { background: rgba(255,255,255,0.03); }"));
  return b;
}
}  // namespace

// ---- card ----

ReviewerCard::ReviewerCard(const UiContext& ui, QWidget* parent)
    : QFrame(parent), ui_(ui), highlight_(new AnimationController(ui.clock, ui.timers, ui.motion, this)) {
  setObjectName(QStringLiteral("reviewer-card"));
  // paintEvent reads the animation's value, so each step of it has to ask for a repaint.
  connectGuarded(highlight_, &AnimationController::valueChanged, this, "highlight valueChanged", [this] { update(); });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(glyphIcon(kServerGlyph, BrandPalette::primary(), 28).pixmap(28, 28));
  row->addWidget(icon);
  auto* labels = new QVBoxLayout;
  labels->setSpacing(2);
  protocol_ = new QLabel(this);
  protocol_->setObjectName(QStringLiteral("reviewer-card-protocol"));
  protocol_->setStyleSheet(QStringLiteral("color: white; font-weight: 700; font-size: 16px;"));
  address_ = new QLabel(this);
  address_->setObjectName(QStringLiteral("reviewer-card-address"));
  address_->setStyleSheet(QStringLiteral("color: #94A3B8;"));
  // Both come from the pasted link: shown as written, never as markup.
  address_->setTextFormat(Qt::PlainText);
  labels->addWidget(protocol_);
  labels->addWidget(address_);
  // The stretch gives the labels the spare width and pushes the status and the delete button to
  // the right edge.
  row->addLayout(labels, 1);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("reviewer-card-status"));
  row->addWidget(status_);
  delete_ = new QToolButton(this);
  delete_->setObjectName(QStringLiteral("reviewer-card-delete"));
  delete_->setIcon(glyphIcon(kDeleteGlyph, QColor(0xCB, 0xD5, 0xE1), 20));
  delete_->setFocusPolicy(Qt::StrongFocus);
  delete_->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border-radius: 16px; padding: 6px; }"
                                        "QToolButton:focus { border: 1px solid #38BDF8; }"));
  row->addWidget(delete_);
  column->addLayout(row);
  host_ = new QLabel(this);
  host_->setObjectName(QStringLiteral("reviewer-card-host"));
  host_->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
  host_->setTextFormat(Qt::PlainText);
  column->addWidget(host_);
  toggle_ = new QPushButton(this);
  toggle_->setObjectName(QStringLiteral("reviewer-card-toggle"));
  toggle_->setMinimumHeight(44);
  column->addWidget(toggle_);
  // Clicks go out as plain signals without an index: a card does not know its row, and the screen
  // adds it when it connects the card.
  connectGuarded(toggle_, &QPushButton::clicked, this, "toggle clicked", &ReviewerCard::toggleRequested);
  connectGuarded(delete_, &QToolButton::clicked, this, "delete clicked", &ReviewerCard::deleteRequested);
}

// Writes the whole view into the card each time. It runs on every refresh, so it must stay cheap
// and must not restart anything when nothing has changed.
void ReviewerCard::setView(const View& view, const ReviewerTexts& t) {
  protocol_->setText(view.protocol);
  // One line each, cut with an ellipsis.
  address_->setText(address_->fontMetrics().elidedText(view.address, Qt::ElideRight, 240));
  // The tooltip keeps the full address, as the label may show only its first 240 px.
  address_->setToolTip(view.address);
  host_->setText(host_->fontMetrics().elidedText(view.host, Qt::ElideRight, 320));
  status_->setText(view.status);
  // `active` covers every state but disconnected, so the badge is already green while the tunnel
  // is connecting or recovering.
  status_->setStyleSheet(QStringLiteral("border-radius: 10px; padding: 3px 10px; color: %1; background: %2;")
                             .arg(view.active ? QStringLiteral("#052E16") : QStringLiteral("#E2E8F0"),
                                  view.active ? kConnectedGreen.name() : QStringLiteral("rgba(255,255,255,0.10)")));
  delete_->setToolTip(t.remove);
  delete_->setAccessibleName(t.remove);
  // `busy` is the controller's flag and not this card's, so a running operation disables the
  // buttons of all cards.
  delete_->setEnabled(!view.busy);
  // The button follows `active` as well, so it offers to disconnect while the connection is still
  // being made.
  const QString label = view.active ? t.disconnect : t.connect;
  toggle_->setText(label);
  toggle_->setAccessibleName(label);
  toggle_->setEnabled(!view.busy);
  const QColor colour = view.active ? kDisconnectRed : BrandPalette::primary();
  // The busy glyph wins over both power glyphs.
  toggle_->setIcon(glyphIcon(view.spinner ? kBusyGlyph : view.active ? kPowerOffGlyph : kPowerGlyph, Qt::white, 20));
  // darker(170) divides the brightness by 1.7, so the disabled button keeps its hue at about 59%
  // of the brightness.
  toggle_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 12px; font-weight: 600; }"
                                        "QPushButton:disabled { background: %2; color: rgba(255,255,255,0.6); }"
                                        "QPushButton:focus { border: 2px solid white; }")
                             .arg(colour.name(), colour.darker(170).name()));
  // The fade starts only when the state flips. Without this check each refresh during a fade would
  // start it anew.
  if (view.active != active_) {
    active_ = view.active;
    highlight_->animateTo(active_ ? 1.0 : 0.0, kHighlightDuration);
  }
}

double ReviewerCard::highlight() const { return highlight_->value(); }

void ReviewerCard::paintEvent(QPaintEvent*) {
  // Plain: dark card with a slate border; active: accent tint, accent border and a soft glow.
  const double t = highlight_->value();
  const QColor accent = BrandPalette::primary();
  // Blends linearly from `a` at t = 0 to `b` at t = 1 and returns an opaque colour. Halfway, the
  // fill between (17, 24, 39) and (15, 42, 61) is (16, 33, 50).
  auto mix = [t](const QColor& a, const QColor& b) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
  };
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The card is drawn 3 px inside the widget, which leaves room for the glow and for the outer
  // half of the border.
  const QRectF card = QRectF(rect()).adjusted(3, 3, -3, -3);
  // The glow grows with the fade: alpha 0.09 halfway and 0.18 at the end. It goes first, so the
  // card's body covers its middle and only the rim shows.
  if (t > 0) {
    QColor glow = accent;
    glow.setAlphaF(0.18 * t);
    QPainterPath halo;
    halo.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius + 3, kCardRadius + 3);
    p.fillPath(halo, glow);
  }
  QPainterPath shape;
  shape.addRoundedRect(card, kCardRadius, kCardRadius);
  p.fillPath(shape, mix(QColor(0x11, 0x18, 0x27), QColor(0x0F, 0x2A, 0x3D)));
  // The border widens from 1 to 2 px while its colour moves to the accent.
  p.strokePath(shape, QPen(mix(QColor(0x1E, 0x29, 0x3B), accent), 1 + t));
}

// ---- screen ----

ReviewerScreen::ReviewerScreen(const UiContext& ui, Navigator& navigator, ReviewerDeps deps,
                               std::function<QWidget*()> profilePage, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      navigator_(navigator),
      localization_(deps.localization),
      profilePage_(std::move(profilePage)),
      controller_(std::make_unique<ReviewerController>(deps)) {
  setObjectName(QStringLiteral("reviewer-screen"));
  // A QWidget subclass paints a style sheet background only with this attribute. The rule names
  // the screen's id, so the children do not take the background over.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#reviewer-screen { background: #0B1120; }"));
  const ReviewerTexts& t = texts();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(12);
  auto* topBar = new QHBoxLayout;
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("reviewer-title"));
  title_->setStyleSheet(QStringLiteral("color: white; font-size: 22px; font-weight: 700;"));
  topBar->addWidget(title_, 1);
  profileButton_ = iconButton(this, "reviewer-profile-button", kPersonGlyph, t.profile);
  addButton_ = iconButton(this, "reviewer-add-button", kAddGlyph, t.add);
  topBar->addWidget(profileButton_);
  topBar->addWidget(addButton_);
  column->addLayout(topBar);

  // Two pages, the hint and the list; refresh() picks one by whether there are entries.
  body_ = new QStackedWidget(this);
  empty_ = new QWidget(body_);
  auto* emptyColumn = new QVBoxLayout(empty_);
  // With its twin after the button, this stretch keeps the hint in the vertical middle.
  emptyColumn->addStretch();
  auto* hub = new QLabel(empty_);
  hub->setPixmap(glyphIcon(kHubGlyph, QColor(0x64, 0x74, 0x8B), 72).pixmap(72, 72));
  hub->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(hub);
  emptyText_ = new QLabel(empty_);
  emptyText_->setObjectName(QStringLiteral("reviewer-empty-text"));
  emptyText_->setWordWrap(true);
  emptyText_->setAlignment(Qt::AlignCenter);
  emptyText_->setStyleSheet(QStringLiteral("color: #CBD5E1; font-size: 15px;"));
  emptyColumn->addWidget(emptyText_);
  emptyAdd_ = new QPushButton(empty_);
  emptyAdd_->setObjectName(QStringLiteral("reviewer-empty-add-button"));
  emptyAdd_->setProperty("variant", QStringLiteral("filled"));
  emptyAdd_->setIcon(glyphIcon(kAddGlyph, Qt::white, 20));
  emptyColumn->addWidget(emptyAdd_, 0, Qt::AlignHCenter);
  emptyColumn->addStretch();
  body_->addWidget(empty_);

  scroll_ = new QScrollArea(body_);
  scroll_->setObjectName(QStringLiteral("reviewer-list"));
  // The list takes the width of the view, so cards follow the window's size and horizontal
  // scrolling is not needed.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll_);
  list->setObjectName(QStringLiteral("reviewer-list-content"));
  cardsLayout_ = new QVBoxLayout(list);
  cardsLayout_->setContentsMargins(0, 0, 0, 0);
  cardsLayout_->setSpacing(kCardSpacing);
  // The stretch stays last in the layout and holds a short list at the top. New cards are inserted
  // by index, in front of it.
  cardsLayout_->addStretch();
  scroll_->setWidget(list);
  body_->addWidget(scroll_);
  column->addWidget(body_, 1);

  setTabOrder(profileButton_, addButton_);
  connectGuarded(profileButton_, &QToolButton::clicked, this, "profileButton clicked", [this] {
    // Without a page factory the button does nothing. The page is built anew for each press.
    if (profilePage_) spawnGuarded(navigator_.push<bool>(profilePage_()), "reviewer profile");
  });
  // Shared by the top bar's button and the one on the empty page. The dialog's task goes on to use
  // the controller after its wait, so it runs in the screen's own lifetime scope.
  auto add = [this] { lifetime_.spawn(showAddDialog(), "reviewer add"); };
  connectGuarded(addButton_, &QToolButton::clicked, this, "reviewer add", add);
  connectGuarded(emptyAdd_, &QPushButton::clicked, this, "reviewer empty add", add);
  // This one connection covers the list, the busy flag and the VPN's state, as the controller
  // reports them all through `changed`.
  connectGuarded(controller_.get(), &ReviewerController::changed, this, "controller changed", &ReviewerScreen::refresh);
  connectGuarded(
      controller_.get(), &ReviewerController::snackRequested, this, "controller snackRequested",
      [this](const QString& text, AppSnackKind kind) { navigator_.messenger().showInfoSnackBar(text, kind); });
  // Comes last because it writes into the widgets built above; it also gives the title and the
  // empty page their first texts.
  refresh();
}

ReviewerScreen::~ReviewerScreen() = default;

const ReviewerTexts& ReviewerScreen::texts() const { return kReviewerTexts.of(localization_.localizations()); }

ScopedTask<void> ReviewerScreen::showAddDialog() {
  const ServerLinkTexts& linkTexts = kServerLinkTexts.of(localization_.localizations());
  const std::optional<QString> link = co_await askServerLink(navigator_, ui_, linkTexts, ServerLinkDialogKind::reviewer);
  // No link means there is nothing to add. A link that cannot be parsed is reported by addLink
  // itself.
  if (!link) co_return;
  controller_->addLink(*link);
}

// Brings all that is shown in line with the controller: texts, page, number of cards, then the
// content of each card. Texts are read anew on each run, so a changed language shows from the next
// refresh on.
void ReviewerScreen::refresh() {
  const ReviewerTexts& t = texts();
  title_->setText(t.title);
  profileButton_->setToolTip(t.profile);
  addButton_->setToolTip(t.add);
  emptyText_->setText(t.empty);
  emptyAdd_->setText(t.add);
  emptyAdd_->setAccessibleName(t.add);
  const auto& entries = controller_->entries();
  body_->setCurrentWidget(entries.isEmpty() ? empty_ : static_cast<QWidget*>(scroll_));
  // Cards are kept and updated in place, so the focused one keeps the focus.
  while (cards_.size() > static_cast<std::size_t>(entries.size())) {
    delete cards_.back();
    cards_.pop_back();
  }
  // Only the difference in number is made up. If entry 0 of three is removed, the third card goes
  // and the first two are filled with the former entries 1 and 2.
  while (cards_.size() < static_cast<std::size_t>(entries.size())) {
    auto* card = new ReviewerCard(ui_, scroll_->widget());
    // Taken before the card is stored, so it equals the card's place in `cards_`. Cards are added
    // and dropped only at the end, which keeps the index captured below right for the card's whole
    // life.
    const int index = static_cast<int>(cards_.size());
    cardsLayout_->insertWidget(index, card);
    // The controller checks the index and its busy flag itself, so a press that arrives too late
    // does nothing.
    connectGuarded(card, &ReviewerCard::toggleRequested, this, "card toggleRequested",
                   [this, index] { spawnGuarded(controller_->toggleConnectionFor(index), "reviewer toggle"); });
    connectGuarded(card, &ReviewerCard::deleteRequested, this, "card deleteRequested",
                   [this, index] { spawnGuarded(controller_->removeConnectionAt(index), "reviewer removal"); });
    cards_.push_back(card);
  }
  const model::VpnState state = controller_->vpnState();
  for (int i = 0; i < entries.size(); ++i) {
    const model::Server& server = entries[i].server;
    ReviewerCard::View view;
    // Every protocol other than HTTP2 is labelled HTTP3.
    view.protocol = server.vpnProtocol == model::VpnProtocol::http2 ? t.http2 : t.http3;
    view.address = server.ipAddress;
    view.host = server.domain;
    view.status = controller_->cardStatus(i, state);
    view.active = controller_->isActive(i);
    view.busy = controller_->busy();
    // When switching from card 0 to card 2, the busy glyph shows on 0 until its tunnel has stopped
    // and then moves to 2. After the active entry is removed no index is set, so no card shows it
    // while the tunnel stops.
    view.spinner = view.busy && controller_->activeIndex() == i;
    cards_[static_cast<std::size_t>(i)]->setView(view, t);
  }
}

}  // namespace tovrin
