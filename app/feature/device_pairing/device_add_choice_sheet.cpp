/*
 * Builds the bottom sheet that offers two ways to add a device, each a painted tile inside a
 * BouncyTap. A tap on the scan tile closes the sheet at once with that choice; a tap on the
 * invitation tile starts a coroutine that gets a pairing, shares its link and only then closes the
 * sheet. Both ways end in finish(), which hands the result to the navigator. busy_ ties them
 * together: setBusy() stores it and restyles both tiles, and the tap handlers read it before
 * acting.
 */
#include "feature/device_pairing/device_add_choice_sheet.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/text/text.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/services/referral_activation_service.h"
#include "feature/device_pairing/device_pairing_texts.h"
#include "feature/device_pairing/pairing_widgets.h"
#include "widgets/bouncy_tap.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_context.h"
#include "widgets/web_view/circular_progress.h"
#include "common/theme/theme_style_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {
namespace {

// Used twice for one tile, on the text and icon colours in setLook() and on the frame in
// paintEvent(), so that both fade alike.
constexpr double kDimmedOpacity = 0.55;
constexpr double kPressedScale = 0.97;
constexpr double kTileRadius = 16;

}  // namespace

// Leaves the title and subtitle without their colours: setLook() has to run before the tile is
// shown, which the sheet's constructor does through setBusy(false).
DeviceAddChoiceTile::DeviceAddChoiceTile(char32_t icon, const QString& title, const QString& subtitle,
                                         QWidget* parent)
    : QWidget(parent) {
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  // Taps, keys and the focus belong to the BouncyTap around the tile.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(14);
  icon_ = makeIconLabel(icon, 24, QColor(0x38, 0xBD, 0xF8), this);
  icon_->setFixedSize(44, 44);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  title_ = new QLabel(title, this);
  title_->setObjectName(QStringLiteral("device-add-tile-title"));
  title_->setWordWrap(true);
  subtitle_ = new QLabel(subtitle, this);
  subtitle_->setObjectName(QStringLiteral("device-add-tile-subtitle"));
  subtitle_->setWordWrap(true);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  chevron_ = makeIconLabel(pairing_icons::kChevronRight, 22, QColor(0x64, 0x74, 0x8B), this);
  auto* spinner = new CircularProgress(this);
  spinner->setObjectName(QStringLiteral("device-add-tile-spinner"));
  spinner->setFixedSize(20, 20);
  spinner_ = spinner;
  // Chevron and spinner both sit in the row; a hidden widget takes no room in a layout, so showing
  // one and hiding the other swaps them.
  spinner_->hide();
  row->addWidget(icon_, 0, Qt::AlignTop);
  row->addLayout(texts, 1);
  row->addWidget(chevron_);
  row->addWidget(spinner_);
}

// The sheet uses three combinations: (true, false) is a ready tile, (false, true) the invitation
// tile at work with its spinner and full colours, (false, false) the scan tile waiting meanwhile,
// dimmed.
void DeviceAddChoiceTile::setLook(bool hasAction, bool busy) {
  chevron_->setVisible(!busy);
  spinner_->setVisible(busy);
  // Dimmed through the colours: the tap around the tile already carries a graphics effect, and
  // Qt paints nested effects badly.
  dimmed_ = !(hasAction || busy);
  const double alpha = dimmed_ ? kDimmedOpacity : 1.0;
  // Scales the colour's own alpha: the icon's 0.14 background becomes 0.14 * 0.55 = 0.077 when
  // dimmed.
  auto rgba = [alpha](int r, int g, int b, double a = 1.0) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(r).arg(g).arg(b).arg(a * alpha);
  };
  // setStyleSheet() replaces the label's former sheet, so the icon font has to be given again with
  // the colours.
  icon_->setStyleSheet(QStringLiteral("%1 color: %2; background: %3; border-radius: 12px;")
                           .arg(theme_style_sheet::iconFontCss(24), rgba(0x38, 0xBD, 0xF8), rgba(0x38, 0xBD, 0xF8, 0.14)));
  title_->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 600; background: transparent;")
                            .arg(rgba(0xFF, 0xFF, 0xFF)));
  subtitle_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 13px; background: transparent;").arg(rgba(0x94, 0xA3, 0xB8)));
  // The frame's dimming is applied in paintEvent(), so a changed dimmed_ needs a repaint.
  update();
}

void DeviceAddChoiceTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (dimmed_) p.setOpacity(kDimmedOpacity);
  p.setPen(QPen(QColor(0x1E, 0x29, 0x3B), 1));
  p.setBrush(QColor(0x0F, 0x17, 0x2A));
  // The one pixel pen is centred on the path; the half pixel inset keeps the whole stroke inside
  // the widget, so a tile 300 wide has its outline from 0.5 to 299.5.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
}

DeviceAddChoiceSheet::DeviceAddChoiceSheet(const UiContext& ui, const LocalizationScope& localization,
                                           DevicePairingRepository& pairing, QWidget* parent)
    : QWidget(parent), ui_(ui), localization_(localization), pairing_(pairing) {
  setObjectName(QStringLiteral("device-add-sheet"));
  const auto& t = kDeviceAddTexts.of(localization_.localizations());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 8, 20, 24);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(t.title, this);
  title->setObjectName(QStringLiteral("device-add-title"));
  title->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 600;"));
  auto* close = new SheetCloseButton(ui.closeLabel(), this);
  close->setObjectName(QStringLiteral("device-add-close"));
  // Closing does not look at busy_, so the user can leave while an invitation is being prepared.
  connectGuarded(close, &SheetCloseButton::clicked, this, "close clicked", [this] { finish(std::nullopt); });
  header->addWidget(title, 1);
  header->addWidget(close);
  column->addLayout(header);

  // Every action checks the busy flag: while an invitation is prepared neither tile acts.
  auto chooseScan = [this] {
    if (!busy_) finish(DeviceAddMethod::scan);
  };
  auto chooseInvite = [this] {
    if (!busy_) lifetime_.spawn(invite(), "device add invite");
  };
  scanTile_ = new DeviceAddChoiceTile(pairing_icons::kQrScanner, t.scanTitle, t.scanSubtitle);
  inviteTile_ = new DeviceAddChoiceTile(pairing_icons::kLink, t.inviteTitle, t.inviteSubtitle);
  auto* scan = new BouncyTap(ui, scanTile_, chooseScan, kPressedScale, this);
  scan->setObjectName(QStringLiteral("device-add-scan"));
  auto* inviteTap = new BouncyTap(ui, inviteTile_, chooseInvite, kPressedScale, this);
  inviteTap->setObjectName(QStringLiteral("device-add-invite"));
  for (BouncyTap* tap : {scan, inviteTap}) tap->setFocusRadius(kTileRadius);
  scan->setAccessibleDescription(t.scanSubtitle);
  inviteTap->setAccessibleDescription(t.inviteSubtitle);
  column->addWidget(scan);
  column->addWidget(inviteTap);
  setTabOrder(close, scan);
  setTabOrder(scan, inviteTap);
  // Only now: it styles both tiles, so they have to exist.
  setBusy(false);
  scan->setFocus();
}

void DeviceAddChoiceSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

void DeviceAddChoiceSheet::setBusy(bool busy) {
  busy_ = busy;
  scanTile_->setLook(!busy, false);
  inviteTile_->setLook(!busy, busy);
}

// An empty method pops without a value, which the opener receives as an empty optional. Outside a
// navigator nothing happens and the sheet stays.
void DeviceAddChoiceSheet::finish(std::optional<DeviceAddMethod> method) {
  Navigator* navigator = Navigator::of(this);
  if (navigator == nullptr) return;
  if (method) {
    navigator->popFrom(this, *method);
  } else {
    navigator->popFrom(this);
  }
}

ScopedTask<void> DeviceAddChoiceSheet::invite() {
  if (busy_) co_return;
  setBusy(true);
  // The snack bar is the navigator's: it is shown after the sheet closed. The navigator holds the
  // sheet, so it is there whenever this goes on after a wait.
  Navigator* navigator = Navigator::of(this);
  const bool russian = localization_.localizations().isRussian();
  // Chosen once before the wait, so a language change meanwhile cannot mix languages in the
  // messages.
  const DeviceAddTexts& t = russian ? kDeviceAddTexts.ru : kDeviceAddTexts.en;
  std::optional<QString> failure;
  bool copied = false;
  try {
    const DevicePairingQr created = co_await pairing_.createDevicePairing(kInviteMinLifetime);
    // A missing link and one of blanks only both end as the generic failure, though the request
    // itself succeeded.
    const QString link = created.linkUrl ? text::trim(*created.linkUrl) : QString();
    if (link.isEmpty()) {
      failure = t.genericFailure;
    } else {
      // Any other share result is no failure: the sheet then closes with the invite choice but
      // without the copied message.
      copied = shareReferralLink(t.invitePrefix + link, ui_.haptics) == ReferralShareResult::copied;
    }
  } catch (...) {
    failure = localizeFailure(russian, std::current_exception(), t.genericFailure);
  }
  setBusy(false);
  if (!failure) {
    if (copied && navigator) showPairingSnack(*navigator, ui_, t.linkCopied, AppSnackKind::success,
                                              CustomSnackBar::kDefaultDuration);
    finish(DeviceAddMethod::invite);
    co_return;
  }
  finish(std::nullopt);
  if (navigator) showPairingSnack(*navigator, ui_, *failure, AppSnackKind::error, CustomSnackBar::kDefaultDuration);
}

}  // namespace tovrin
