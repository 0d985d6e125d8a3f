/*
 * Puts together the VPN home screen: the top bar, an optional banner strip, the status button and
 * a server sheet that slides over them from the bottom. Changes in the controller, the VPN state
 * or the server list queue one deferred refresh, which builds a single VpnHomeView and hands it to
 * the button and the sheet, so both show the same moment. The sheet works out its header text from
 * that view and fills its list model while it is expanded; picks travel back to the controller as
 * signals. When the dependencies carry access services, a second controller supplies the banners
 * and presents its dialogs and pages through the screen, so its tasks have to end before the
 * screen is destroyed.
 */
#include "feature/vpn_home/vpn_home_screen.h"

#include "common/animation/animation_controller.h"
#include "common/animation/curves.h"
#include "common/async/connect_guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/text/text.h"
#include "common/theme/app_icons.h"
#include "common/theme/dark_theme.h"
#include "common/utils/server_name_presentation.h"
#include "common/async/guarded.h"
#include "common/utils/url_launcher.h"
#include "feature/vpn_home/home_access_texts.h"
#include "feature/vpn_home/widgets/mobile_app_banner_card.h"
#include "widgets/banner_carousel.h"
#include "widgets/custom_alert_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/navigator.h"
#include "widgets/web_view/simple_web_view_screen.h"
#include "widgets/sheet_parts.h"
#include "widgets/snack_bar.h"
#include "widgets/terminal_type_text.h"
#include "data/services/server_health_indicator_resolver.h"
#include "feature/server/servers/controller/servers_controller.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/home_diagnostics.h"
#include "feature/vpn_home/vpn_status_button.h"
#include "feature/vpn_home/widgets/server_link_texts.h"
#include "widgets/plain_label.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tovrin {

using model::Server;
using model::VpnState;

namespace {

// The top bar's style sheet spells out half of this, 21px, as the corner radius; change both
// together or the buttons stop being round.
constexpr int kTopBarButton = 42;
constexpr int kImportButton = 36;
// The icon font's "add" glyph.
constexpr char32_t kAddGlyph = 0xE145;
// The sheet lies over the column and takes no room in it, so this bottom margin is what lifts the
// centred button clear of the sheet.
constexpr int kButtonBottomClearance = 175;
constexpr int kButtonMaxWidth = 560;
const QString kSeparator = QStringLiteral(" • ");
// QColor's constructor from a QRgb ignores the alpha byte, so a translucent colour cannot be
// written in this form.
const QColor kGreen{0xFF34D399};
const QColor kAmber{0xFFFBBF24};
const QColor kOrange{0xFFF59E0B};
const QColor kSlate{0xFF94A3B8};
const QColor kGrey{0xFF6B7280};
const QColor kBrand{0xFF38BDF8};
const QColor kSheetColour{0xFF111827};



// The country comes from the flag at the start of the server's name, not from a field of the
// server. Without a code the tile shows a globe.
std::optional<QString> countryOf(const QString& name) {
  return countryCodeFromFlagEmoji(extractLeadingFlagEmoji(name));
}

QString displayName(const QString& name) { return serverDisplayNameWithoutLeadingFlag(name); }

// Picks the most telling place name for a server: its name without the flag, then its city, then
// the bare flag. A server whose name is nothing but a flag and whose city is "Oslo" gives "Oslo";
// with no city it gives the flag. Without a server, or with both texts blank, there is no label.
std::optional<QString> smartConnectionServerLocationLabel(const std::optional<Server>& server) {
  if (!server) return std::nullopt;
  const QString name = text::trim(displayName(server->name));
  const std::optional<QString> flag = extractLeadingFlagEmoji(server->name);
  if (!name.isEmpty() && (!flag || name != *flag)) return name;
  const QString city = text::trim(server->city.value_or(QString()));
  if (!city.isEmpty()) return city;
  if (name.isEmpty()) return std::nullopt;
  // Reached only when the name is just the flag and no city is known: the flag still says more
  // than nothing.
  return name;
}

// The callers ask only in a busy state, so the default branch stands for plain connecting.
QString busyStatus(VpnState state, const VpnHomeTexts& t) {
  switch (state) {
    case VpnState::waitingForRecovery:
      return t.waitingForRecovery;
    case VpnState::recovering:
      return t.recovering;
    case VpnState::waitingForNetwork:
      return t.waitingForNetwork;
    default:
      return t.connecting;
  }
}

void drawFlagTile(QPainter& p, const QRectF& box, const std::optional<QString>& code, double flagHeight,
                  bool unavailable) {
  // The clip, font, pen and opacity set below must not leak: the row delegate goes on to draw the
  // title with the same painter, and a clip left behind would cut that text away.
  p.save();
  p.setOpacity(unavailable ? 0.6 : 1.0);
  const QPointF c = box.center();
  if (!code) {
    // A globe.
    const double r = flagHeight * 0.75;
    // The radius is 0.75 of the flag height, so the globe is as wide as the flag tile it replaces:
    // for a height of 24 both measure 36.
    p.setPen(QPen(kBrand, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    p.drawEllipse(c, r * 0.45, r);
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
  } else {
    // The tile is centred on the box and may be wider than it. In a list row a height of 24 gives
    // a width of 36 in a 30 px box, so 3 px stick out on either side, still short of the text that
    // starts at 62.
    const QRectF flag(c.x() - flagHeight * 0.75, c.y() - flagHeight / 2, flagHeight * 1.5, flagHeight);
    // A two-band tile coloured from the code, with the code on it.
    const size_t h = qHash(code->toUpper());
    // One hash gives both hues: the remainder by 360 for the upper band, the remainder of the
    // quotient for the lower. A hash of 1000 gives 280 and 2. The upper-casing before the hash
    // gives "de" and "DE" the same colours.
    const QColor top = QColor::fromHsv(static_cast<int>(h % 360), 120, 200);
    const QColor bottom = QColor::fromHsv(static_cast<int>((h / 360) % 360), 140, 150);
    QPainterPath clip;
    clip.addRoundedRect(flag, flagHeight * 0.1, flagHeight * 0.1);
    p.setClipPath(clip);
    p.fillRect(QRectF(flag.topLeft(), QSizeF(flag.width(), flag.height() / 2)), top);
    p.fillRect(QRectF(QPointF(flag.left(), flag.center().y()), QSizeF(flag.width(), flag.height() / 2)), bottom);
    QFont f = p.font();
    f.setPixelSize(static_cast<int>(flagHeight * 0.5));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(flag, Qt::AlignCenter, code->toUpper());
  }
  p.restore();
}

// Grey also covers an empty or unknown level, which is what a row without a health reading passes
// in.
QColor levelColour(const QString& level) {
  if (level == u"green") return argb(0xFF22C55E);
  if (level == u"yellow") return argb(0xFFFBBF24);
  if (level == u"red") return argb(0xFFEF4444);
  return argb(0xFF6B7280);
}

}  // namespace

// ---- header texts ----

QString joinStatusWithSmartServer(const QString& status, const std::optional<Server>& server,
                                  const std::optional<QString>& fallbackServerName) {
  // The hint server is asked first and the fallback name only when it yields no label. With
  // "Berlin" and "Connected" the result is "Berlin • Connected"; with neither source the status
  // stands alone, without a separator.
  std::optional<QString> location = smartConnectionServerLocationLabel(server);
  if (!location && fallbackServerName) {
    const QString fallback = text::trim(*fallbackServerName);
    if (!fallback.isEmpty()) location = fallback;
  }
  return location ? *location + kSeparator + status : status;
}

// Turns the view into header text without touching any widget. The order of the branches matters:
// an unresolved state comes before everything else, then the manual cases, then the smart ones.
// The corrections after the chain rely on the title and status it has set.
SheetHeaderContent sheetHeaderContent(const VpnHomeView& v, const VpnHomeTexts& t) {
  SheetHeaderContent h;
  const bool smart = v.selectionMode == ServerSelectionMode::smart;
  // The override touches the connected state alone: it makes the header say "connecting" while the
  // VPN is already up. The other states pass through unchanged.
  const VpnState effective =
      (v.forceHeaderConnecting && v.vpnState == VpnState::connected) ? VpnState::connecting : v.vpnState;
  const bool connected = effective == VpnState::connected;
  const bool busy = effective == VpnState::connecting || effective == VpnState::waitingForRecovery ||
                    effective == VpnState::recovering || effective == VpnState::waitingForNetwork;
  // Tests the real VPN state, not the effective one, and waits until the state is resolved, so
  // "disconnecting" cannot replace "checking" at start-up.
  const bool disconnecting = v.isStopping && v.stateResolved && v.vpnState != VpnState::disconnected;
  const std::optional<Server>& server = v.headerServer;
  const QString connectedName = text::trim(v.connectedServerName.value_or(QString()));

  if (!v.stateResolved) {
    h.title = smart ? t.smartConnect : (server ? displayName(server->name) : t.noServerSelected);
    h.status = t.checkingConnection;
    h.statusColor = kAmber;
  } else if (!smart && !server && connected && !connectedName.isEmpty()) {
    // The tunnel is up but the view holds no server for it. The name reported with the connection
    // is then all there is to show, which is why this case comes before "no server selected".
    h.title = displayName(connectedName);
    h.status = t.connected;
    h.statusColor = kGreen;
  } else if (!smart && !server) {
    h.title = t.noServerSelected;
    // With servers to choose from the status stays empty, and the city filled in below needs a
    // server, so the header shows the title alone.
    h.status = v.hasServers ? QString() : t.createServer;
    h.statusColor = kGrey;
  } else if (!smart && connected) {
    // From here on the manual branches may dereference server: the case without one has been dealt
    // with above. A new manual branch that uses it has to stay below that check.
    h.title = displayName(server->name);
    h.status = t.connected;
    h.statusColor = kGreen;
  } else if (!smart && busy) {
    h.title = displayName(server->name);
    h.status = busyStatus(effective, t);
    h.statusColor = kAmber;
  } else if (!smart) {
    h.title = displayName(server->name);
    // An empty status is a request for the city, which is filled in after the chain.
    h.status = server->available ? QString() : t.serverUnavailable;
    h.statusColor = server->available ? kSlate : kOrange;
  } else if (connected) {
    h.title = t.smartConnect;
    // The connected case accepts the connected server's name as a fallback; the busy case below
    // passes none, so until the tunnel is up only the hint server can name a place.
    h.status = joinStatusWithSmartServer(t.connected, v.smartHintServer, v.connectedServerName);
    h.statusColor = kGreen;
  } else if (busy) {
    h.title = t.smartConnect;
    h.status = joinStatusWithSmartServer(busyStatus(effective, t), v.smartHintServer, std::nullopt);
    h.statusColor = kAmber;
  } else {
    h.title = t.smartConnect;
    h.status = t.smartConnectSubtitle;
    h.statusColor = kSlate;
  }
  // Replaces the status but keeps the title, so the header still names the server being left.
  if (disconnecting) {
    h.status = t.disconnecting;
    h.statusColor = kAmber;
  } else if (h.status.isEmpty() && server) {
    h.status = text::trim(server->city.value_or(QString()));
  }
  // Smart mode gets no country code even when a server is known, so its header tile is the globe.
  if (!smart && server) h.countryCode = countryOf(server->name);
  h.unavailable = server && !server->available;
  h.animate = connected || busy || disconnecting || !v.stateResolved;
  // The same conditions as for the animation, less the connected state: the caret stays while
  // something is under way and may go once the tunnel is up.
  h.persistentCaret = busy || disconnecting || !v.stateResolved;
  return h;
}

// ---- list model ----

void HomeServerListModel::setRows(bool smartRow, QList<Server> servers, QHash<std::int64_t, QString> levels,
                                  std::optional<std::int64_t> currentId) {
  // With the same shape the rows are updated in place, so the view keeps its scroll position and
  // current row through a refresh; a reset drops both. The smart row is compared on its own
  // because the total can hide a change: five servers without it and four with it are both five
  // rows.
  const bool sameShape = smartRow == smartRow_ && servers.size() == servers_.size();
  smartRow_ = smartRow;
  servers_ = std::move(servers);
  levels_ = std::move(levels);
  currentId_ = currentId;
  if (sameShape) {
    // An empty model has no last row to name, hence the check.
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
  } else {
    beginResetModel();
    endResetModel();
  }
}

// The list is flat, so a valid parent has no children. Three servers with the smart row make four
// rows.
int HomeServerListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(servers_.size()) + (smartRow_ ? 1 : 0);
}

// The smart row, when present, is row 0 and shifts the servers by one: row 0 gives -1 and so no
// server, row 1 gives servers_[0]. A row past the end also gives no server, so callers check the
// index before they read "no server" as the smart row.
std::optional<Server> HomeServerListModel::serverAt(int row) const {
  const int i = row - (smartRow_ ? 1 : 0);
  if (i < 0 || i >= servers_.size()) return std::nullopt;
  return servers_[i];
}

// Compares the same key strings that data() hands out, row by row, and returns -1 when none
// matches. Until the texts are set data() returns nothing, so no option is found before that.
int HomeServerListModel::rowOfKey(const QString& key) const {
  for (int r = 0; r < rowCount(); ++r) {
    if (data(index(r), KeyRole).toString() == key) return r;
  }
  return -1;
}

Qt::ItemFlags HomeServerListModel::flags(const QModelIndex& index) const {
  const auto server = serverAt(index.row());
  // An unavailable server takes a click, to be told why it does not connect; it is never chosen.
  if (server && !server->available) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant HomeServerListModel::data(const QModelIndex& index, int role) const {
  // The model is built without texts and gets them with the first setView; until then rows have no
  // content.
  if (!index.isValid() || texts_ == nullptr) return {};
  const auto server = serverAt(index.row());
  if (!server) {
    switch (role) {
      case KeyRole:
        return QStringLiteral("vpn-home-smart-connect-option");
      case KindRole:
        return static_cast<int>(Kind::smart);
      case TitleRole:
      case Qt::DisplayRole:
        return texts_->smartConnect;
      case SubtitleRole:
        return texts_->smartConnectSubtitle;
      case Qt::AccessibleTextRole:
        return texts_->smartConnect;
      // The unavailable, level and current roles end here for the smart row; the delegate reads
      // the empty value as false or as an empty string.
      default:
        return {};
    }
  }
  const Server& s = *server;
  switch (role) {
    case KeyRole:
      return QStringLiteral("vpn-home-server-option-%1").arg(s.id);
    case LevelKeyRole:
      return QStringLiteral("vpn-home-server-load-indicator-%1").arg(s.id);
    case KindRole:
      return static_cast<int>(Kind::server);
    case TitleRole:
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return displayName(s.name);
    case SubtitleRole: {
      QStringList parts;
      const QString city = text::trim(s.city.value_or(QString()));
      if (!city.isEmpty()) parts << city;
      // Being unavailable takes the place of the address, and a managed server shows no address at
      // all. A managed, available server without a city therefore has an empty subtitle, for which
      // the delegate centres the title.
      if (!s.available) {
        parts << texts_->serverUnavailable;
      } else if (!s.managed) {
        parts << s.ipAddress;
      }
      return parts.join(kSeparator);
    }
    case CountryRole:
      return countryOf(s.name).value_or(QString());
    case UnavailableRole:
      return !s.available;
    case LevelRole:
      // A server without an entry gives an empty string, which the delegate paints as the grey
      // dot.
      return levels_.value(s.id);
    case CurrentRole:
      // An empty currentId_ equals no id, so then no row is marked.
      return currentId_ == s.id;
    default:
      return {};
  }
}

// ---- row painting ----

QSize HomeServerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // The fixed height is what allows the list to be set to uniform item sizes; a height that varies
  // by row would need that setting removed.
  return {option.rect.width(), kRowHeight};
}

// Draws the whole row itself and does not call the base class, so hover and focus show only
// because they are painted here, and a selected row gets no look of its own. Positions are offsets
// from the row's edges and have to be changed together.
void HomeServerRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRect r = option.rect;
  if (option.state & QStyle::State_MouseOver) p->fillRect(r, QColor(255, 255, 255, 10));
  if (option.state & QStyle::State_HasFocus) {
    p->setPen(QPen(kBrand, 1));
    // A one pixel outline reaches one pixel past the right and bottom of its rectangle, so those
    // sides are pulled in by 2 and the others by 1 to keep the frame inside the row.
    p->drawRect(r.adjusted(1, 1, -2, -2));
  }
  const bool smart = index.data(HomeServerListModel::KindRole).toInt() ==
                     static_cast<int>(HomeServerListModel::Kind::smart);
  const bool unavailable = index.data(HomeServerListModel::UnavailableRole).toBool();
  const QRectF lead(r.left() + 16, r.top() + (r.height() - 30) / 2.0, 30, 30);
  if (smart) {
    // A sparkle.
    const QPointF c = lead.center();
    // Four points, 11 px from the centre. Each curve takes the centre as its control point, which
    // bends the sides inwards and makes a star instead of a diamond.
    QPainterPath star;
    star.moveTo(c.x(), c.y() - 11);
    star.quadTo(c, QPointF(c.x() + 11, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() + 11));
    star.quadTo(c, QPointF(c.x() - 11, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() - 11));
    p->fillPath(star, kBrand);
  } else {
    const QString code = index.data(HomeServerListModel::CountryRole).toString();
    drawFlagTile(*p, lead, code.isEmpty() ? std::nullopt : std::optional(code), 24, unavailable);
  }
  const int textLeft = r.left() + 62;
  // The 56 px on the right hold the load dot and the mark. The dot is centred 46 px from the edge
  // with a radius of 5, so it reaches to 51 and leaves 5 px to the text. The smart row has neither
  // and uses the width.
  const int textRight = r.right() - (smart ? 16 : 56);
  QFont title = option.font;
  title.setPixelSize(15);
  title.setWeight(QFont::Medium);
  QFont sub = option.font;
  sub.setPixelSize(12);
  const QString subtitle = index.data(HomeServerListModel::SubtitleRole).toString();
  // With a subtitle the title takes 12 to 32 and the subtitle starts at 34; without one the 20 px
  // title line is centred in the row.
  const int titleTop = subtitle.isEmpty() ? r.top() + (r.height() - 20) / 2 : r.top() + 12;
  p->setFont(title);
  p->setPen(unavailable ? kGrey : QColor(Qt::white));
  const QFontMetrics tm(title);
  p->drawText(QRect(textLeft, titleTop, textRight - textLeft, 20), Qt::AlignLeft | Qt::AlignVCenter,
              tm.elidedText(index.data(HomeServerListModel::TitleRole).toString(), Qt::ElideRight, textRight - textLeft));
  if (!subtitle.isEmpty()) {
    p->setFont(sub);
    p->setPen(unavailable ? kOrange : kSlate);
    const QFontMetrics sm(sub);
    p->drawText(QRect(textLeft, r.top() + 34, textRight - textLeft, 18), Qt::AlignLeft | Qt::AlignVCenter,
                sm.elidedText(subtitle, Qt::ElideRight, textRight - textLeft));
  }
  if (!smart) {
    const double cy = r.center().y();
    p->setPen(Qt::NoPen);
    // The fading is for the load dot alone and is undone before the mark is drawn, which shows an
    // unavailable server by its grey colour instead.
    p->setOpacity(unavailable ? 0.55 : 1.0);
    p->setBrush(levelColour(index.data(HomeServerListModel::LevelRole).toString()));
    p->drawEllipse(QPointF(r.right() - 46, cy), 5, 5);
    p->setOpacity(1.0);
    // The current server gets a disc with a tick, the others a chevron.
    if (index.data(HomeServerListModel::CurrentRole).toBool()) {
      p->setBrush(unavailable ? kGrey : kGreen);
      p->drawEllipse(QPointF(r.right() - 22, cy), 9, 9);
      p->setPen(QPen(argb(0xFF111827), 2));
      p->drawPolyline(QPolygonF{{r.right() - 26.0, cy}, {r.right() - 23.0, cy + 3}, {r.right() - 18.0, cy - 3}});
    } else {
      p->setPen(QPen(kSlate, 2));
      p->drawPolyline(QPolygonF{{r.right() - 25.0, cy - 5}, {r.right() - 20.0, cy}, {r.right() - 25.0, cy + 5}});
    }
  }
  p->setPen(QColor(255, 255, 255, 18));
  p->drawLine(r.left() + 16, r.bottom(), r.right() - 16, r.bottom());
  p->restore();
}

// ---- sheet ----

HomeServerSheet::HomeServerSheet(const UiContext& ui, QWidget* parent)
    : QWidget(parent), ui_(ui), collapseAnimation_(new AnimationController(ui.clock, ui.timers, ui.motion, this)) {
  setObjectName(QStringLiteral("vpn-home-server-sheet"));
  setAttribute(Qt::WA_StyledBackground, false);
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("vpn-home-sheet-header"));
  // minSize() and relayout() count on this same height: a collapsed sheet is just the header, and
  // the list starts right below it.
  header_->setFixedHeight(kHeaderHeight);
  auto* headerLayout = new QVBoxLayout(header_);
  headerLayout->setContentsMargins(0, 8, 0, 0);
  headerLayout->setSpacing(6);
  auto* handle = new SheetDragHandle(header_);
  headerLayout->addWidget(handle, 0, Qt::AlignHCenter);
  headerContent_ = new QWidget(header_);
  headerContent_->setObjectName(QStringLiteral("vpn-home-sheet-header-content"));
  // The focus lets the keyboard reach the header, whose Enter, Up and Space keys are handled in
  // eventFilter.
  headerContent_->setFocusPolicy(Qt::StrongFocus);
  headerContent_->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(headerContent_);
  row->setContentsMargins(20, 0, 20, 12);
  row->setSpacing(12);
  flag_ = new QLabel(headerContent_);
  flag_->setFixedSize(38, 38);
  row->addWidget(flag_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  // A server's name as its source wrote it, cut where it does not fit.
  title_ = new ElidedLabel(headerContent_);
  title_->setObjectName(QStringLiteral("vpn-home-sheet-header-title"));
  title_->setStyleSheet(QStringLiteral("color: white; font-size: 17px; font-weight: 600;"));
  TextStyle subStyle;
  subStyle.size = 13;
  subStyle.color = kSlate;
  subtitle_ = new TerminalTypeText(ui, {.text = QString(), .textKey = QStringLiteral("vpn-home-sheet-header-subtitle"),
                                        .style = subStyle, .maxLines = 2},
                                   headerContent_);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);
  // Where the servers are, a user looks for a way to add one: a server of their own, from a link.
  import_ = new QToolButton(headerContent_);
  import_->setObjectName(QStringLiteral("vpn-home-import-button"));
  import_->setFixedSize(kImportButton, kImportButton);
  import_->setFocusPolicy(Qt::StrongFocus);
  import_->setCursor(Qt::PointingHandCursor);
  import_->setText(QString::fromUcs4(&kAddGlyph, 1));
  // The radius is filled in from the button's size, 18 for 36, which makes it a circle. The font
  // family is needed because the text is a code point of the icon font.
  import_->setStyleSheet(QStringLiteral("QToolButton { font-family: '%1'; font-size: 22px; color: #38BDF8;"
                                        " background: rgba(56,189,248,0.12); border: 1px solid rgba(56,189,248,0.28);"
                                        " border-radius: %2px; }"
                                        " QToolButton:hover { background: rgba(56,189,248,0.2); }"
                                        " QToolButton:focus { border: 1px solid #38BDF8; }")
                             .arg(app_icons::kIconFontFamily)
                             .arg(kImportButton / 2));
  row->addWidget(import_, 0, Qt::AlignVCenter);
  // The button accepts a left press itself, so that press does not travel on to the header's event
  // filter and count as a header tap.
  connectGuarded(import_, &QToolButton::clicked, this, "import clicked", &HomeServerSheet::importRequested);
  headerLayout->addWidget(headerContent_, 1);
  // Both widgets are watched so that a drag can start anywhere on the header, the strip with the
  // handle included; a tap counts on the content alone.
  headerContent_->installEventFilter(this);
  header_->installEventFilter(this);

  model_ = new HomeServerListModel(nullptr, this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("vpn-home-server-list"));
  list_->setModel(model_);
  // A view does not take ownership of its delegate, so the list is given to it as parent.
  list_->setItemDelegate(new HomeServerRowDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; color: white; }"));
  // A row acts on a click or on Enter, once: the view's own "activated" would add a second
  // pick for a double click (and for a single click where the platform activates on one).
  connectGuarded(list_, &QListView::clicked, this, "list clicked", &HomeServerSheet::activateRow);
  // Keys arrive at the list itself but mouse events at its viewport, so the filter has to sit on
  // both.
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  placeholder_ = new QLabel(this);
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setWordWrap(true);
  placeholder_->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 14px;"));

  // Runs from the size at the start of the collapse to the smallest one: from 0.6 to 0.2, half way
  // is 0.4. minSize() is read again at each step, so a window resized meanwhile still ends at the
  // right place.
  connectGuarded(collapseAnimation_, &AnimationController::valueChanged, this, "collapseAnimation valueChanged",
                 [this](double t) { setSize(collapseFrom_ + (minSize() - collapseFrom_) * t); });
  // Lands on the exact end size and lets collapse() work again; while collapsing_ is set, further
  // calls to it are ignored.
  connectGuarded(collapseAnimation_, &AnimationController::finished, this, "collapseAnimation finished", [this] {
    setSize(minSize());
    collapsing_ = false;
  });
}

HomeServerSheet::~HomeServerSheet() = default;

// The share of the parent's height that the header alone needs: a header of 80 in a parent of 800
// would give 0.1. The cap keeps a very low window from pushing the share too high, and also serves
// as the answer while the parent has no height to divide by.
double HomeServerSheet::minSize() const {
  const int available = parentWidget() != nullptr ? parentWidget()->height() : 0;
  if (available <= 0) return kMaxMinSize;
  return std::clamp(static_cast<double>(kHeaderHeight) / available, 0.0, kMaxMinSize);
}

// The one place that changes the size, for drags, keys, the animation and window resizes alike.
// Crossing the expanded threshold fills or empties the rows, and relayout() comes last because it
// reads both the expanded flag and the row count. std::clamp needs kMaxMinSize to be no greater
// than kMaxSize.
void HomeServerSheet::setSize(double fraction) {
  const double clamped = std::clamp(fraction, minSize(), kMaxSize);
  size_ = clamped;
  // The slack keeps a size that is a hair above the minimum from counting as expanded.
  const bool expanded = size_ > minSize() + kExpandedSlack;
  if (expanded != expanded_) {
    expanded_ = expanded;
    rebuildRows();
  }
  relayout();
}

// Pins the sheet to the bottom edge of its parent: at a height of 800 and a size of 0.5 it is 400
// high and starts at 400. It also decides between list and placeholder, so it has to run after the
// rows or the loading flags change.
void HomeServerSheet::relayout() {
  QWidget* host = parentWidget();
  if (host == nullptr) return;
  const int h = std::max(kHeaderHeight, static_cast<int>(std::lround(host->height() * size_)));
  setGeometry(0, host->height() - h, host->width(), h);
  header_->setGeometry(0, 0, width(), kHeaderHeight);
  const QRect rest(0, kHeaderHeight, width(), std::max(0, h - kHeaderHeight));
  list_->setGeometry(rest);
  placeholder_->setGeometry(rest.adjusted(24, 0, -24, 0));
  // The list and the placeholder exclude each other, and a collapsed sheet shows neither.
  list_->setVisible(expanded_ && !showsLoading() && !showsEmpty());
  placeholder_->setVisible(expanded_ && (showsLoading() || showsEmpty()));
}

// Loading shows only while there is nothing else to show: known servers or the timeout end it,
// even if the fetch is still running.
bool HomeServerSheet::showsLoading() const {
  return expanded_ && view_.serversLoading && !view_.hasServers && !loadingTimedOut_;
}

// In manual mode the smart row is there even without servers, so one row means empty; in smart
// mode it is zero. A header server also rules this out, because in manual mode it is left out of
// the rows: a list with just that server is not empty.
bool HomeServerSheet::showsEmpty() const {
  return expanded_ && !showsLoading() && model_->rowCount() == (view_.selectionMode == ServerSelectionMode::manual ? 1 : 0) &&
         !view_.headerServer;
}

void HomeServerSheet::collapse() {
  if (collapsing_ || !isVisible() || size_ <= minSize()) return;
  // The start size is stored before the animation is touched, since the valueChanged handler
  // computes from it.
  collapsing_ = true;
  collapseFrom_ = size_;
  collapseAnimation_->setValue(0.0);
  collapseAnimation_->animateTo(1.0, kCollapseDuration, curves::easeOutCubic);
}

void HomeServerSheet::setImportLabel(const QString& label) {
  import_->setToolTip(label);
  import_->setAccessibleName(label);
}

// Takes over a new view. The texts are kept by address, here and in the model, so they have to
// stay alive until the next call replaces them. The loading flags are brought up to date before
// the rows, and the rows before the layout, because each later step reads what the earlier one
// left.
void HomeServerSheet::setView(const VpnHomeView& view, const QList<Server>& servers, const VpnHomeTexts& texts) {
  view_ = view;
  servers_ = servers;
  texts_ = &texts;
  model_->setTexts(&texts);
  list_->setAccessibleName(texts.serverList);
  const SheetHeaderContent h = sheetHeaderContent(view, texts);
  title_->setFullText(h.title);
  TerminalTypeText::Params params = subtitle_->params();
  params.text = h.status;
  params.style.color = h.statusColor;
  params.animate = h.animate;
  params.persistentCaret = h.persistentCaret;
  subtitle_->setParams(params);
  headerContent_->setAccessibleName(h.status.isEmpty() ? h.title : h.title + kSeparator + h.status);
  {
    // The pixmap is sized in device pixels and then told its ratio: at a ratio of 2 it has 76
    // pixels a side while the drawing below still counts to 38. Without this the flag would look
    // blurred on dense screens.
    QPixmap pm(38 * devicePixelRatio(), 38 * devicePixelRatio());
    pm.setDevicePixelRatio(devicePixelRatio());
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    drawFlagTile(p, QRectF(0, 0, 38, 38), h.countryCode, 20, h.unavailable);
    // The painter has to let go of the pixmap before the label takes it.
    p.end();
    flag_->setPixmap(pm);
  }
  headerContent_->setCursor(view.headerTapEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Forget the health of servers that left the list.
  QSet<std::int64_t> ids;
  for (const auto& s : servers) ids.insert(s.id);
  // erase() returns the next entry, so the loop has no step of its own. Without the pruning, a
  // server that comes back would be judged with its old level as the previous one.
  for (auto it = healthLevels_.begin(); it != healthLevels_.end();) {
    it = ids.contains(it.key()) ? std::next(it) : healthLevels_.erase(it);
  }
  syncLoadingTimer();
  rebuildRows();
  relayout();
}

// Builds the rows from the last view and server list, so it can run again on its own when the
// sheet opens or the loading times out.
void HomeServerSheet::rebuildRows() {
  if (!expanded_) {
    // A collapsed sheet builds the header only.
    model_->setRows(false, {}, {}, std::nullopt);
    return;
  }
  const bool smart = view_.selectionMode == ServerSelectionMode::smart;
  QList<Server> listed;
  for (const auto& s : servers_) {
    // In manual mode the chosen server already stands in the header and is not repeated in the
    // list; in smart mode the servers are listed in full.
    if (!smart && view_.headerServer && s.id == view_.headerServer->id) continue;
    listed << s;
  }
  const ServerHealthIndicatorResolver resolver;
  for (const auto& s : listed) {
    const auto previous = healthLevels_.contains(s.id) ? std::optional(healthLevels_.value(s.id)) : std::nullopt;
    // The resolver gets the full server list and not just the listed rows, together with the level
    // it gave this server last time. If it has no answer, the old level is dropped instead of
    // being shown on.
    const auto level = resolver.resolve(servers_, previous, s).level;
    if (level) {
      healthLevels_.insert(s.id, *level);
    } else {
      healthLevels_.remove(s.id);
    }
  }
  std::optional<std::int64_t> current;
  // While connected the mark belongs to the server in use, which may differ from the one in the
  // header. Otherwise it follows the header's server, and as manual mode leaves that one out of
  // the rows, no row is marked then.
  if (view_.vpnState == VpnState::connected) {
    current = view_.activeServerId;
  } else if (view_.headerServer) {
    current = view_.headerServer->id;
  }
  // The smart row is offered in manual mode only, as the way back to smart mode.
  model_->setRows(!smart, listed, healthLevels_, current);
  if (texts_ != nullptr) {
    placeholder_->setText(showsLoading() ? QStringLiteral("…") : texts_->optimalUpdating);
  }
}

// Limits how long an empty list may claim to be loading. Every refresh comes through here, so a
// running timer is left alone; restarting it would push the limit back each time. Once it has run
// out, it starts again only after the loading has ended or servers have arrived.
void HomeServerSheet::syncLoadingTimer() {
  if (view_.serversLoading && !view_.hasServers) {
    if (!loadingTimer_.isActive() && !loadingTimedOut_) {
      loadingTimer_ = ui_.timers.startTimer(kLoadingTimeout, [this] {
        // Both calls are needed: the first changes the placeholder's text, the second what is
        // visible.
        loadingTimedOut_ = true;
        rebuildRows();
        relayout();
      });
    }
    return;
  }
  loadingTimer_.cancel();
  loadingTimedOut_ = false;
}

// The common end of a click and of Enter. An invalid index, such as Enter with no current row, is
// dropped first, so a missing server below can only mean the smart row.
void HomeServerSheet::activateRow(const QModelIndex& index) {
  if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsEnabled)) return;
  const auto server = model_->serverAt(index.row());
  if (!server) {
    emit smartPicked();
  } else if (!server->available) {
    emit unavailableServerPicked(*server);
  } else {
    emit serverPicked(*server);
  }
}

// Handles three sources: the list's viewport for double clicks, the list for Enter, and the header
// for drags, taps and keys. Returning true ends the event here; the rest goes on to the base
// class.
bool HomeServerSheet::eventFilter(QObject* watched, QEvent* event) {
  // The header's filter is installed in the constructor before the list exists, so events can
  // arrive here while list_ is still null.
  if (list_ != nullptr && watched == list_->viewport()) {
    // The second press of a double click and its release belong to the click before them.
    if (event->type() == QEvent::MouseButtonDblClick) {
      swallowRelease_ = true;
      return true;
    }
    // Reading the flag also clears it, so just one release is swallowed. A double click arrives as
    // press, release, double click, release: the first release makes the pick, the last two events
    // stop here.
    if (event->type() == QEvent::MouseButtonRelease && std::exchange(swallowRelease_, false)) return true;
    return QWidget::eventFilter(watched, event);
  }
  if (list_ != nullptr && watched == list_ && event->type() == QEvent::KeyPress) {
    auto* e = static_cast<QKeyEvent*>(event);
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      // A held key repeats its press: only the first one picks.
      if (!e->isAutoRepeat()) activateRow(list_->currentIndex());
      // The key is consumed for repeats as well, so the view does not turn it into its own
      // "activated".
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }
  if (watched == headerContent_ || watched == header_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Global positions are used because the header moves with the sheet during the drag;
        // positions relative to it would shift under the pointer and make the sheet jitter.
        dragStart_ = e->globalPosition();
        dragStartSize_ = size_;
        dragged_ = false;
        return true;
      }
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // A move without a press before it is no drag and goes on to the base class.
        if (!dragStart_ || parentWidget() == nullptr) break;
        const double dy = e->globalPosition().y() - dragStart_->y();
        // Up to 4 px of movement still counts as a tap. Once passed, the flag holds until the next
        // press, so dragging back to the start does not turn into a tap.
        if (std::abs(dy) > 4) dragged_ = true;
        // The screen's y grows downwards, so moving up enlarges the sheet: from 0.5, going up 80
        // px in a parent of 800 gives 0.6. setSize() keeps the result within its limits.
        if (dragged_) setSize(dragStartSize_ - dy / std::max(1, parentWidget()->height()));
        return true;
      }
      case QEvent::MouseButtonRelease: {
        // Has to be worked out before dragStart_ is reset on the next line. A release without a
        // press seen here is no tap.
        const bool tap = dragStart_ && !dragged_;
        dragStart_.reset();
        if (tap && watched == headerContent_ && view_.headerTapEnabled) emit headerTapped();
        return true;
      }
      case QEvent::KeyPress: {
        auto* e = static_cast<QKeyEvent*>(event);
        if (watched == headerContent_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
          // A held key repeats its press: only the first one acts.
          if (view_.headerTapEnabled && !e->isAutoRepeat()) emit headerTapped();
          return true;
        }
        if (watched == headerContent_ && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Space)) {
          // One key press goes from end to end without an animation: open becomes collapsed,
          // collapsed becomes full size. Repeats are ignored, or a held key would make the sheet
          // flap.
          if (!e->isAutoRepeat()) setSize(expanded_ ? minSize() : kMaxSize);
          return true;
        }
        break;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Escape is taken only while there is something to collapse; otherwise it goes to the base class,
// so that widgets further up can act on it.
void HomeServerSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && expanded_) {
    collapse();
    return;
  }
  QWidget::keyPressEvent(event);
}

void HomeServerSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // The shape reaches 24 px below the widget, as much as the corner radius, so the lower corners
  // fall outside and only the upper ones look round.
  path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 24), 24, 24);
  p.fillPath(path, kSheetColour);
  p.setPen(QColor(255, 255, 255, 20));
  p.drawLine(0, kHeaderHeight - 1, width(), kHeaderHeight - 1);
}

// ---- screen ----

VpnHomeScreen::VpnHomeScreen(const UiContext& ui, VpnHomeDeps deps, QWidget* parent)
    : QWidget(parent), backdrop_(&VpnHomeScreen::paintBackdrop), ui_(ui), deps_(deps), controller_(std::make_unique<VpnHomeController>(deps)) {
  setObjectName(QStringLiteral("vpn-home-screen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 0);
  column->setSpacing(12);
  auto* topBar = new QHBoxLayout;
  titleLabel_ = new ElidedLabel(this);
  titleLabel_->setObjectName(QStringLiteral("vpn-home-title"));
  titleLabel_->setStyleSheet(QStringLiteral("color: white; font-size: 22px; font-weight: 700;"));
  topBar->addWidget(titleLabel_, 1);
  auto roundButton = [this](const char* key, AppIcon icon) {
    const IconGlyph glyph = app_icons::glyph(icon);
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(key));
    b->setFixedSize(kTopBarButton, kTopBarButton);
    b->setText(glyph.text());
    b->setFocusPolicy(Qt::StrongFocus);
    b->setStyleSheet(QStringLiteral("QToolButton { font-family: '%1'; color: white; background: rgba(255,255,255,0.08); "
                                    "border-radius: 21px; font-size: 22px; } QToolButton:focus { border: 1px solid #38BDF8; }")
                         .arg(glyph.family));
    return b;
  };
  settingsButton_ = roundButton("vpn-home-settings-button", AppIcon::settings);
  profileButton_ = roundButton("vpn-home-profile-button", AppIcon::person);
  topBar->addWidget(settingsButton_);
  topBar->addWidget(profileButton_);
  column->addLayout(topBar);
  bannerSlot_ = new QWidget(this);
  bannerSlot_->setObjectName(QStringLiteral("vpn-home-banner-slot"));
  bannerSlot_->setLayout(new QVBoxLayout);
  bannerSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  column->addWidget(bannerSlot_);
  // Without access services there is neither a carousel nor an access controller; the other
  // methods check for null for that reason.
  if (deps_.access) {
    carousel_ = new MobileAppBannerCarousel(ui, MobileAppBannerCarousel::Options{.showWhenEmpty = true}, bannerSlot_);
    carousel_->setObjectName(QStringLiteral("vpn-home-banners"));
    carousel_->setBackdrop(
        [this](QPainter& p, const QRegion& exposed) { backdrop_.drawBehind(p, *this, *carousel_, exposed); });
    bannerSlot_->layout()->addWidget(carousel_);
  }
  auto* middle = new QWidget(this);
  middle->setMaximumWidth(kButtonMaxWidth);
  auto* middleLayout = new QVBoxLayout(middle);
  middleLayout->setContentsMargins(0, 0, 0, kButtonBottomClearance);
  button_ = new VpnStatusButton(ui, middle);
  button_->setBackdrop([this](QPainter& p, const QRegion& exposed) { backdrop_.drawBehind(p, *this, *button_, exposed); });
  middleLayout->addWidget(button_, 0, Qt::AlignCenter);
  column->addWidget(middle, 1, Qt::AlignHCenter);

  // The sheet is a child of the screen but not part of its column: it places itself in relayout().
  // Being created after the column's widgets, it lies above them.
  sheet_ = new HomeServerSheet(ui, this);
  snackBars_ = new SnackBarHost(ui, this);

  setTabOrder(settingsButton_, profileButton_);
  setTabOrder(profileButton_, button_);

  connectGuarded(settingsButton_, &QToolButton::clicked, this, "settingsButton clicked", [this] {
    deps_.diagnostics.record({{"name", "user_action"}, {"operation", "settings_open"}});
    // Passes the server of the view built last, the one the header shows at the moment of the
    // click.
    emit settingsRequested(view_.headerServer);
  });
  connectGuarded(profileButton_, &QToolButton::clicked, this, "profileButton clicked", [this] {
    deps_.diagnostics.record({{"name", "user_action"}, {"operation", "profile_open"}});
    emit profileRequested();
  });
  if (deps_.access) {
    VpnHomeController* home = controller_.get();
    // The access part reaches the server catalogue and reports its own start through these hooks,
    // so it needs no knowledge of the home controller. They hold plain pointers to that controller
    // and to the screen, which is why its tasks are ended first on destruction.
    HomeAccessController::Hooks hooks{
        .syncCatalog = [home](bool force) { return home->syncManagedServerCatalogIfNeeded(force); },
        .refetchServers = [this] { deps_.servers.fetchServers(); },
        .onInitialized = [home] { home->setManagedAccessInitialized(true); }};
    HomeAccessController::Presenter& presenter = *this;
    access_ = std::make_unique<HomeAccessController>(deps_.access, presenter, std::move(hooks), deps_.localization,
                                                     deps_.clock);
    // Starting values, which setInputs() may replace later. They are kept here because the access
    // part receives them only after the first show.
    softUpdateVersion_ = deps_.access->softUpdateVersion;
    whatsNewUrl_ = deps_.access->whatsNewUrl;
    connectGuarded(access_.get(), &HomeAccessController::changed, this, "access changed",
                   &VpnHomeScreen::scheduleRefresh);
  }
  connectGuarded(sheet_, &HomeServerSheet::headerTapped, controller_.get(), "HomeServerSheet headerTapped",
                 &VpnHomeController::headerTap);
  connectGuarded(sheet_, &HomeServerSheet::smartPicked, controller_.get(), "HomeServerSheet smartPicked",
                 &VpnHomeController::pickSmartConnect);
  connectGuarded(sheet_, &HomeServerSheet::serverPicked, controller_.get(), "HomeServerSheet serverPicked",
                 &VpnHomeController::pickServer);
  connectGuarded(sheet_, &HomeServerSheet::unavailableServerPicked, controller_.get(),
                 "HomeServerSheet unavailableServerPicked", &VpnHomeController::explainUnavailableServer);
  // The dialog waits for the user, so its task runs in the screen's own lifetime scope, which the
  // destructor ends.
  connectGuarded(sheet_, &HomeServerSheet::importRequested, this, "HomeServerSheet importRequested",
                 [this] { lifetime_.spawn(showImportDialog(), "home import"); });
  connectGuarded(controller_.get(), &VpnHomeController::changed, this, "controller changed",
                 &VpnHomeScreen::scheduleRefresh);
  // The collapse waits for the next turn of the event loop, so the sheet does not change while its
  // own signal may still be on the stack. With the sheet as context the call is dropped if the
  // sheet has gone by then.
  connectGuarded(controller_.get(), &VpnHomeController::collapseSheetRequested, this,
                 "controller collapseSheetRequested",
                 [this] { QTimer::singleShot(0, sheet_, [s = sheet_] { s->collapse(); }); });
  connectGuarded(controller_.get(), &VpnHomeController::snackRequested, this, "controller snackRequested",
                 [this](const QString& text, AppSnackKind kind) { snackBars_->showInfoSnackBar(text, kind); });
  connectGuarded(controller_.get(), &VpnHomeController::supportDiagnosticsRequested, this,
                 "controller supportDiagnosticsRequested", &VpnHomeScreen::supportDiagnosticsRequested);
  connectGuarded(&deps_.vpn, &VpnScope::vpnChanged, this, "vpn vpnChanged", &VpnHomeScreen::scheduleRefresh);
  connectGuarded(&deps_.localization, &LocalizationScope::localeChanged, this, "localization localeChanged",
                 &VpnHomeScreen::refresh);
  // This is a plain listener and not a Qt connection, so nothing removes it automatically: the
  // returned handle is needed in the destructor.
  serversListener_ = deps_.servers.addListener([this] {
    scheduleRefresh();
    controller_->onDependenciesChanged();
  });
  // The recommendation follows whatever the screen is built from, not only the start.
  connectGuarded(&deps_.vpn, &VpnScope::vpnChanged, controller_.get(), "vpn vpnChanged",
                 &VpnHomeController::onDependenciesChanged);
  connectGuarded(&deps_.localization, &LocalizationScope::localeChanged, controller_.get(),
                 "localization localeChanged", &VpnHomeController::onDependenciesChanged);
  // Called directly and not queued, so the widgets have their texts before the screen is first
  // shown.
  refresh();
}

VpnHomeScreen::~VpnHomeScreen() {
  // The access part's coroutines show what they ask for through this screen: they end first.
  if (access_) access_->lifetimeScope().end();
  // Ends the import task, whose code uses the screen's members, while those members still exist.
  // The server listener goes next because it captures this.
  lifetime_.end();
  deps_.servers.removeListener(serversListener_);
}

const VpnHomeTexts& VpnHomeScreen::texts() const { return kVpnHomeTexts.of(deps_.localization.localizations()); }

// Merges a burst of changes into one refresh: three signals before the deferred call runs rebuild
// the screen once. It also keeps the rebuild out of the stack of whoever sent the signal.
void VpnHomeScreen::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  deferGuarded(this, "deferred vpn home screen", [this] {
    // Cleared before the refresh and not after it, so that a change reported during the refresh
    // queues another one instead of being lost.
    refreshQueued_ = false;
    refresh();
  });
}

// The one way from state to widgets. It takes a single view and passes it to the button and the
// sheet, so it can be repeated at any time without adding anything up.
void VpnHomeScreen::refresh() {
  const VpnHomeTexts& t = texts();
  view_ = controller_->buildView();
  titleLabel_->setFullText(t.title);
  settingsButton_->setAccessibleName(t.settings);
  settingsButton_->setToolTip(t.settings);
  profileButton_->setAccessibleName(t.profile);
  profileButton_->setToolTip(t.profile);
  QString label;
  if (view_.buttonPending) {
    // A pending connect that can still be stopped offers "cancel"; one that cannot just reports
    // that it is connecting.
    label = view_.mainActionEnabled ? t.cancel : t.connecting;
  } else {
    label = view_.buttonMode == VpnHomeButtonMode::connected ? t.connected : t.disconnected;
  }
  // Left empty when the main action is disabled, so the button then has nothing to run.
  std::function<void()> action;
  if (view_.mainActionEnabled) {
    // The button may run it later (a deferred disconnect).
    VpnHomeController* c = controller_.get();
    // The wrapper ties the call to the controller's lifetime scope, since the lambda itself holds
    // just a plain pointer.
    action = c->lifetimeScope().whileAlive([c] { c->mainAction(); });
  }
  button_->setInputs(view_.buttonMode, std::move(action), view_.buttonPending, label);
  sheet_->setImportLabel(kServerLinkTexts.of(deps_.localization.localizations()).title);
  sheet_->setView(view_, deps_.servers.state().servers, t);
  refreshBanners();
}

// Compares a text made from what the cards show with the one from the last run and leaves the
// strip alone when they are equal. Refreshes are frequent, and rebuilding the cards each time
// would replace widgets the user may be touching.
void VpnHomeScreen::refreshBanners() {
  if (!access_ || carousel_ == nullptr) return;
  std::vector<HomeBannerItem> items = access_->bannerItems();
  // The strip rebuilds its cards only when what they show changed.
  QString signature = deps_.localization.localizations().localeName();
  // Whatever a card shows has to go into this signature, or a change in it would leave the old
  // card standing. The locale name comes first, so a change of language alone is enough for a
  // rebuild.
  for (const HomeBannerItem& item : items) {
    signature += QLatin1Char('\n') + item.key() + QLatin1Char('|') + item.title + QLatin1Char('|') + item.message;
    if (item.banner) signature += QString::fromStdString(item.banner->toJson().dump());
  }
  if (signature == bannerSignature_) return;
  bannerSignature_ = signature;
  // Moving on by itself makes sense from two cards up.
  MobileAppBannerCarousel::Options options{.showWhenEmpty = true, .autoAdvance = items.size() >= 2};
  carousel_->setItems<HomeBannerItem>(
      items, [](const HomeBannerItem& item) { return item.key(); },
      [this](const HomeBannerItem& item) { return buildBannerCard(item); }, options);
}

// Builds one card for the strip. It uses access_ unchecked, which holds because its caller returns
// early without it.
QWidget* VpnHomeScreen::buildBannerCard(const HomeBannerItem& item) {
  MobileAppBannerCard::Params params;
  params.title = item.title;
  QString key;
  switch (item.kind) {
    case HomeBannerItem::Kind::subscriptionBlocked:
    case HomeBannerItem::Kind::expiring:
      key = QStringLiteral("vpn-home-subscription-banner");
      params.subtitle = item.message;
      params.background = argb(0x33F59E0B);
      params.backgroundEnd = argb(0x12F97316);
      params.subtitleColor = argb(0xFFFDE68A);
      params.glyph = 0xE002;  // warning
      params.glyphColor = kAmber;
      break;
    case HomeBannerItem::Kind::trial:
      key = QStringLiteral("vpn-home-trial-banner");
      params.subtitle = item.message;
      params.background = argb(0x2638BDF8);
      params.subtitleColor = argb(0xFF7DD3FC);
      params.glyph = 0xE3E7;  // lightning bolt
      params.glyphColor = argb(0xFF7DD3FC);
      params.glyphCircle = argb(0x3338BDF8);
      params.showChevron = true;
      break;
    case HomeBannerItem::Kind::server: {
      // A banner of the server kind has to carry its data; it is dereferenced here without a
      // check.
      const MobileBanner& banner = *item.banner;
      key = QStringLiteral("vpn-home-server-banner-") + QString::number(banner.id);
      params.subtitle = banner.subtitle;
      params.iconSvg = banner.iconSvg;
      // Colours come as text with the banner. One that cannot be parsed falls back to the dark
      // background or to white text, so the card still appears.
      params.background = parseMobileAppBannerColor(banner.backgroundColor).value_or(argb(0xFF1F2937));
      params.foreground = parseMobileAppBannerColor(banner.textColor).value_or(QColor(Qt::white));
      params.showChevron = banner.linkUrl.has_value();
      break;
    }
  }
  auto* card = new MobileAppBannerCard(std::move(params));
  card->setObjectName(key);
  HomeAccessController* access = access_.get();
  // The item is captured by value: the list it comes from is local to refreshBanners() and gone by
  // the time of a tap. The wrapper ties the call to the access controller's lifetime scope.
  connectGuarded(card, &MobileAppBannerCard::tapped, card, "card tapped",
                 access->lifetimeScope().whileAlive([access, item] { access->tapItem(item); }));
  return card;
}

// The subscription may have changed while the profile was open, so it is read again.
void VpnHomeScreen::onProfileClosed() {
  if (access_) spawnGuarded(access_->refreshSubscription(), "home access refresh");
}

// The values are stored even without an access controller, and start-up reads the stored ones, so
// a call before the first show is not lost.
void VpnHomeScreen::setInputs(std::optional<QString> softUpdateVersion, std::optional<QString> whatsNewUrl) {
  softUpdateVersion_ = std::move(softUpdateVersion);
  whatsNewUrl_ = std::move(whatsNewUrl);
  if (access_) access_->setInputs(softUpdateVersion_, whatsNewUrl_);
}

void VpnHomeScreen::onSettingsClosed() { controller_->reloadLocalVpnSettings(); }

void VpnHomeScreen::showSnack(const QString& text, AppSnackKind kind) { snackBars_->showInfoSnackBar(text, kind); }

void VpnHomeScreen::showActionSnack(const QString& text, const QString& action, std::function<void()> onAction,
                                    std::chrono::milliseconds duration) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: white;"));
  snackBars_->showSnackBar(new CustomSnackBar(ui_, label, AppSnackKind::info,
                                              SnackBarAction{action, std::move(onAction)}, duration));
}

// Shows the update question and waits for the button that closes it: the value given to popFrom
// becomes the result of the task. Without a navigator there is nobody to ask and the result is
// empty. The version is taken by value because the task outlives the call that started it.
ScopedTask<std::optional<SoftUpdateAction>> VpnHomeScreen::askSoftUpdate(QString version) {
  Navigator* navigator = Navigator::of(this);
  if (navigator == nullptr) co_return std::nullopt;
  const HomeAccessTexts& t = kHomeAccessTexts.of(deps_.localization.localizations());
  // The buttons may be clicked after the navigator is gone; the QPointer turns null then and the
  // click does nothing.
  QPointer<Navigator> nav(navigator);
  auto* message = plainLabel(t.updateDescription.arg(version));  // the version is the remote configuration's
  message->setObjectName(QStringLiteral("vpn-home-soft-update-text"));
  message->setWordWrap(true);
  message->setStyleSheet(QStringLiteral("color: #E5E7EB; font-size: 14px;"));
  CustomAlertDialog::Params params;
  params.title = t.updateAvailable;
  params.content = message;
  // The builder may run after this statement, so it captures copies of the two button texts and no
  // reference to the locals.
  params.actionsBuilder = [nav, later = t.later, update = t.update](int) {
    auto* laterButton = new QPushButton(later);
    laterButton->setObjectName(QStringLiteral("vpn-home-soft-update-later"));
    laterButton->setFlat(true);
    auto* updateButton = new QPushButton(update);
    updateButton->setObjectName(QStringLiteral("vpn-home-soft-update-update"));
    updateButton->setDefault(true);
    connectGuarded(laterButton, &QPushButton::clicked, laterButton, "laterButton clicked", [nav, laterButton] {
      if (nav) nav->popFrom(laterButton, SoftUpdateAction::later);
    });
    connectGuarded(updateButton, &QPushButton::clicked, updateButton, "updateButton clicked", [nav, updateButton] {
      if (nav) nav->popFrom(updateButton, SoftUpdateAction::update);
    });
    return QList<QWidget*>{laterButton, updateButton};
  };
  auto* dialog = new CustomAlertDialog(ui_, std::move(params));
  dialog->setObjectName(QStringLiteral("vpn-home-soft-update-dialog"));
  SheetOptions options;
  // Dragging and dismissing are switched off so that a stray gesture does not stand for an answer.
  options.enableDrag = false;
  options.isDismissible = false;
  co_return co_await navigator->showCustomBottomSheet<SoftUpdateAction>(dialog, options);
}

// The task ends when the page is closed, either by the page's own request or by the navigator. The
// arguments are taken by value, since the caller's may be gone while the task waits.
ScopedTask<void> VpnHomeScreen::openWebPage(QUrl url, QString title, QString source, Json logContext) {
  Navigator* navigator = Navigator::of(this);
  if (navigator == nullptr) co_return;
  QPointer<Navigator> nav(navigator);
  // Uses deps_.access unchecked, so it may only run on a screen that was built with access
  // services; the same holds for openExternal().
  auto* page = new SimpleWebViewScreen(url.toString(), std::move(title), std::move(source), std::move(logContext),
                                       deps_.access->urlLauncher);
  connectGuarded(page, &SimpleWebViewScreen::popRequested, page, "page SimpleWebViewScreen popRequested", [nav, page] {
    if (nav) nav->popFrom(page);
  });
  co_await navigator->push<bool>(page, PageTransition::standard);
}

ScopedTask<bool> VpnHomeScreen::openExternal(QUrl url) {
  // The check hands back no result to test, so a refusal can only leave as an exception. It has to
  // stay before the launch, which is then not reached.
  ExternalUrlPolicy::check(url);
  co_return co_await deps_.access->urlLauncher.launchExternal(url);
}

void VpnHomeScreen::setApplicationActive(bool active) {
  // A repeated report of the same state is dropped, so the controller sees resume and pause in
  // turn and the subscription is not fetched twice.
  if (active == active_) return;
  active_ = active;
  if (active) {
    controller_->onResumed();
    if (access_) spawnGuarded(access_->refreshSubscription(), "home access refresh");
  } else {
    controller_->onPaused();
  }
}

void VpnHomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Sets the same share again to have the pixels worked out anew: a sheet at 0.5 goes from 400 to
  // 300 when the height falls from 800 to 600. A size not yet set starts at the minimum, and
  // setSize() applies the limits of the new height.
  sheet_->setSize(sheet_->size() <= 0 ? sheet_->minSize() : sheet_->size());
  sheet_->raise();
  // The sheet's resting size follows the height: one more thing the screen is built from.
  if (started_ && event->oldSize().height() != height()) controller_->onDependenciesChanged();
}

void VpnHomeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets this event each time it is shown again, but start-up may run only once.
  if (started_) return;
  started_ = true;
  sheet_->setSize(sheet_->minSize());
  // The start-up steps run after the first frame.
  deferGuarded(controller_.get(), "deferred vpn home screen", [c = controller_.get()] { c->startUp(); });
  if (access_) {
    // The two values are read when the deferred call runs, so a setInputs() between the show and
    // that moment still counts.
    deferGuarded(access_.get(), "home access start-up",
                 [this] { access_->startUp(softUpdateVersion_, whatsNewUrl_); });
  }
}

void VpnHomeScreen::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // Passing on the exposed region limits the drawing to what needs repainting.
  backdrop_.draw(p, *this, event->region());
}

// The vertical gradient with two soft accent bubbles, top right and bottom left.
void VpnHomeScreen::paintBackdrop(QPainter& p, QSize size) {
  // The picture depends on the size alone and on no state of the screen; reading a member here
  // would break that.
  p.setRenderHint(QPainter::Antialiasing);
  const QRect area(QPoint(), size);
  QLinearGradient bg(0, 0, 0, size.height());
  bg.setColorAt(0, argb(0xFF0B1220));
  bg.setColorAt(1, argb(0xFF020617));
  p.fillRect(area, bg);
  // The centres scale with the screen while the radius stays at 160: at 400 by 800 they lie at
  // (360, 64) and (40, 600).
  for (const auto& [centre, colour] : {std::pair{QPointF(size.width() * 0.9, size.height() * 0.08), argb(0x3338BDF8)},
                                       std::pair{QPointF(size.width() * 0.1, size.height() * 0.75), argb(0x2214B8A6)}}) {
    QRadialGradient g(centre, 160);
    g.setColorAt(0, colour);
    g.setColorAt(1, Qt::transparent);
    // Fills the whole area, yet tints just the circle: past its radius the gradient goes on with
    // its last colour, which is transparent.
    p.fillRect(area, g);
  }
}

}  // namespace tovrin
