/*
 * Shows this device's pairing as a QR code with its short code and link, and closes once the
 * pairing is approved. The controller owns the state and the timers; this screen draws that state.
 * Each change it signals leads to refresh(), which throws the scrolled body away and builds a new
 * one from the current state, while the app bar stays. A resize goes the same way when it alters
 * the layout. Button clicks go to the controller, whose answer comes back as a new state or a
 * snack message. close() stops the controller before popping the screen.
 */
#include "feature/device_pairing/device_pairing_qr_screen.h"

#include "common/async/connect_guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/services/referral_activation_service.h"
#include "feature/device_pairing/device_pairing_texts.h"
#include "feature/device_pairing/pairing_widgets.h"
#include "feature/device_pairing/qr_code_view.h"
#include "widgets/clipboard.h"
#include "widgets/navigator.h"
#include "widgets/skeleton.h"
#include "widgets/ui_context.h"
#include "widgets/web_view/circular_progress.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {
namespace {

constexpr int kQrMinSide = 164;
constexpr int kQrMaxSide = 220;
constexpr int kQrMaxSideCompact = 184;
constexpr int kQrSideInset = 96;
constexpr int kQrSideInsetCompact = 76;
constexpr int kFallbackSide = 220;
// The body is centred in the height the app bar leaves, less this much.
constexpr int kBodyHeightInset = 44;
// Taken off the height for the compact test, the QR side and the body's minimum height alike, so
// that all three reckon with the same space below the bar.
constexpr int kAppBarHeight = 56;

// Bare declarations: each user wraps them in its own #name rule, because a sheet without a
// selector would also give the child labels a background and a border.
const QString kCardStyle = QStringLiteral(
    "background: rgba(15, 23, 42, 0.72); border: 1px solid #1E293B; border-radius: 20px;");

QLabel* makeText(const QString& text, const QString& style, QWidget* parent, const char* name) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(style);
  return label;
}

}  // namespace

DevicePairingQrScreen::DevicePairingQrScreen(const UiContext& ui, Navigator& navigator,
                                             const LocalizationScope& localization, DevicePairingRepository& pairing,
                                             AuthRepository& auth, QWidget* parent)
    : QWidget(parent), ui_(ui), navigator_(&navigator), localization_(localization) {
  setObjectName(QStringLiteral("device-pairing-qr-screen"));
  // The callbacks below hold plain pointers to the localization and the haptics, so both have to
  // outlive the controller. The language is asked for at each call, so later messages follow the
  // current one.
  const LocalizationScope* l10n = &localization_;
  AppHaptics* haptics = &ui.haptics;
  controller_ = std::make_unique<DevicePairingQrController>(DevicePairingQrController::Dependencies{
      .pairing = pairing,
      .auth = auth,
      .clock = ui.clock,
      .timers = ui.timers,
      .isRussian = [l10n] { return l10n->localizations().isRussian(); },
      .shareText = [haptics](const QString& text) {
        return shareReferralLink(text, *haptics) == ReferralShareResult::copied;
      },
      .copyCode = [haptics](const QString& code) { copyToClipboard(code, *haptics); },
  });

  const auto& t = kDevicePairingQrTexts.of(localization_.localizations());
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(makePairingAppBar(t.title, t.back, [this] { close(false); }, content));
  scroll_ = new QScrollArea(content);
  scroll_->setObjectName(QStringLiteral("qr-scroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The page's gradient shows through the scrolled body.
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll_->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new AppGradientBackground(content, this));

  // Connected before start(), so no change, message or approval of the first load can be missed.
  connectGuarded(controller_.get(), &DevicePairingQrController::changed, this, "controller changed",
                 &DevicePairingQrScreen::refresh);
  connectGuarded(controller_.get(), &DevicePairingQrController::snackRequested, this, "controller snackRequested",
                 [this](const QString& text, AppSnackKind kind) {
                   if (navigator_) showPairingSnack(*navigator_, ui_, text, kind, kSnackDuration);
                 });
  connectGuarded(controller_.get(), &DevicePairingQrController::approved, this, "controller approved",
                 [this] { close(true); });
  // A fresh state has loading set, so this first body is the spinner. The widget may not have its
  // final size yet; resizeEvent() rebuilds where that matters.
  refresh();
  controller_->start();
}

DevicePairingQrScreen::~DevicePairingQrScreen() = default;

bool DevicePairingQrScreen::isRussian() const { return localization_.localizations().isRussian(); }

// Has to agree with the test in qrSide(), which gets the same height without the app bar; else the
// margins and the image would follow different layouts.
bool DevicePairingQrScreen::isCompact() const {
  return height() - kAppBarHeight < kCompactHeight || width() < kCompactWidth;
}

// The side follows the content width and is then held within the limits. With the normal inset a
// content width of 300 gives 300 - 96 = 204, and 400 gives 304, cut to 220. With the compact one
// 230 gives 230 - 76 = 154, raised to 164.
int DevicePairingQrScreen::qrSide(QSize available) {
  const bool compact = available.height() < kCompactHeight || available.width() < kCompactWidth;
  const int width = std::min(available.width(), kContentMaxWidth) - (compact ? kQrSideInsetCompact : kQrSideInset);
  return std::max(kQrMinSide, std::min(compact ? kQrMaxSideCompact : kQrMaxSide, width));
}

// Stopping comes first: it cancels both timers and keeps a load that is still running from
// changing the state of a closing screen. Approval pops true, a dismissal pops no value.
void DevicePairingQrScreen::close(bool approved) {
  controller_->stop();
  if (!navigator_) return;
  if (approved) {
    navigator_->popFrom(this, true);
  } else {
    navigator_->popFrom(this);
  }
}

void DevicePairingQrScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close(false);
    return;
  }
  // A QPushButton by itself answers Enter only as a default or auto-default button, so a focused
  // one is clicked here. With the focus elsewhere, or on a disabled button, the key goes on to the
  // base class.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void DevicePairingQrScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int side = qrSide({width(), height() - kAppBarHeight});
  // The short-code row and its type depend on the width too, up to the content's widest.
  if (side != builtSide_ || isCompact() != builtCompact_ || codeRowWidth() != builtCodeRowWidth_) refresh();
}

// The 48 equal the two 24 pixel side margins of the normal layout. A width of 360 leaves 312; one
// of 150 would leave 102 and is raised to 120.
int DevicePairingQrScreen::codeRowWidth() const { return std::min(kContentMaxWidth, std::max(120, width() - 48)); }

// The built values are stored first: the new body is laid out by builtCompact_ and builtSide_, and
// resizeEvent() compares with all three. The old body is taken out before the new one goes in,
// since QScrollArea::setWidget() would delete it at once.
void DevicePairingQrScreen::refresh() {
  builtCompact_ = isCompact();
  builtCodeRowWidth_ = codeRowWidth();
  builtSide_ = qrSide({width(), height() - kAppBarHeight});
  // A button of the old body may be what started this refresh: it goes after its signal.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  scroll_->setWidget(buildBody());
}

QWidget* DevicePairingQrScreen::buildBody() {
  const auto& t = kDevicePairingQrTexts.of(localization_.localizations());
  const DevicePairingQrState& state = controller_->state();
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("qr-body"));
  body->setStyleSheet(QStringLiteral("#qr-body { background: transparent; }"));
  // Makes the body fill the space below the bar so that the two stretches can centre short
  // content; taller content grows past it and scrolls. A screen 700 high gives 700 - 56 - 44 =
  // 600, a very low one 0 instead of a negative height.
  body->setMinimumHeight(std::max(0, height() - kAppBarHeight - kBodyHeightInset));
  auto* column = new QVBoxLayout(body);
  const int margin = builtCompact_ ? 16 : 24;
  column->setContentsMargins(margin, margin / 2, margin, margin);
  auto* holder = new QWidget(body);
  holder->setMaximumWidth(kContentMaxWidth);
  auto* inner = new QVBoxLayout(holder);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(builtCompact_ ? 12 : 20);
  // The order matters, because the state keeps an earlier pairing while a retry is loading and
  // after a failed commit. Asking for the pairing first would show a used-up code in place of the
  // spinner or the error. A silent refresh leaves loading alone, so the old code stays until that
  // load ends.
  if (state.loading) {
    auto* spinner = new CircularProgress(holder);
    spinner->setObjectName(QStringLiteral("qr-loading"));
    inner->addWidget(spinner, 0, Qt::AlignHCenter);
  } else if (state.error) {
    inner->addWidget(buildStateCard(t.errorTitle, *state.error));
  } else if (!state.pairing) {
    inner->addWidget(buildStateCard(t.errorTitle, t.genericFailure));
  } else {
    inner->addWidget(buildPairing(*state.pairing));
  }
  column->addStretch(1);
  column->addWidget(holder, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return body;
}

QWidget* DevicePairingQrScreen::buildStateCard(const QString& title, const QString& message) {
  const auto& t = kDevicePairingQrTexts.of(localization_.localizations());
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("qr-error-card"));
  // A plain QWidget paints a style sheet background only with this attribute.
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("#qr-error-card { %1 }").arg(kCardStyle));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  column->addWidget(makeIconLabel(pairing_icons::kQrCode, 44, QColor(0x94, 0xA3, 0xB8), card));
  auto* heading = makeText(title, QStringLiteral("color: white; font-size: 18px; font-weight: 600;"), card,
                           "qr-error-title");
  heading->setAlignment(Qt::AlignCenter);
  auto* text = makeText(message, QStringLiteral("color: #CBD5E1; font-size: 14px;"), card, "qr-error-message");
  text->setAlignment(Qt::AlignCenter);
  auto* retry = new QPushButton(t.retry, card);
  retry->setObjectName(QStringLiteral("qr-retry"));
  retry->setProperty("variant", QStringLiteral("gradient"));
  retry->setAccessibleName(t.retry);
  retry->setMinimumHeight(44);
  // Captures the controller, not the card or the button: the retry itself leads to a refresh that
  // removes both.
  DevicePairingQrController* controller = controller_.get();
  connectGuarded(retry, &QPushButton::clicked, controller, "retry clicked", [controller] { controller->retry(); });
  column->addWidget(heading);
  column->addWidget(text);
  column->addWidget(retry);
  retry->setFocus();
  return card;
}

// The send button appears at most once: next to the copy button when there is a short code, else
// alone. Without a link it is left out, as is the link hint below the steps.
QWidget* DevicePairingQrScreen::buildPairing(const DevicePairingQr& pairing) {
  const auto& t = kDevicePairingQrTexts.of(localization_.localizations());
  const bool hasLink = pairing.linkUrl.has_value();
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("qr-pairing"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(builtCompact_ ? 12 : 18);
  auto* instruction = makeText(
      t.instruction,
      QStringLiteral("color: #CBD5E1; font-size: %1px;").arg(builtCompact_ ? 13 : 15), block, "qr-instruction");
  instruction->setAlignment(Qt::AlignCenter);
  column->addWidget(instruction);
  column->addWidget(buildQrImage(pairing), 0, Qt::AlignHCenter);
  if (pairing.shortCode) {
    column->addWidget(buildShortCode(*pairing.shortCode, hasLink));
  } else if (hasLink) {
    column->addWidget(makeSendButton(), 0, Qt::AlignHCenter);
  }
  column->addWidget(buildHowItWorks(hasLink));
  return block;
}

// Encodes anew for each body. An encoder failure and a matrix that does not fit end in the same
// fallback; the short code and link, where the pairing has them, are still added by
// buildPairing().
QWidget* DevicePairingQrScreen::buildQrImage(const DevicePairingQr& pairing) {
  try {
    QrMatrix matrix = encodeQrMatrix(pairing.qrPayload);
    // The image needs at least one pixel for each module and 8 more: at the smallest side of 164 a
    // matrix of 156 still fits, one of 157 does not. The throw leads to the catch below.
    if (matrix.size + 8 > builtSide_) throw QrEncodeError("symbol larger than the image");
    auto* view = new QrCodeView(std::move(matrix), builtSide_);
    view->setObjectName(QStringLiteral("qr-image"));
    view->setAccessibleName(kDevicePairingQrTexts.of(localization_.localizations()).title);
    return view;
  } catch (const std::exception& e) {
    // Each refresh encodes again, so the same failure would otherwise be logged over and over. Of
    // the payload only the length is logged.
    if (!renderFailureLogged_) {
      renderFailureLogged_ = true;
      AppLogger::warning("Device pairing QR render failed",
                         {{"error_type", dynamic_cast<const QrEncodeError*>(&e) ? "QrEncodeError" : "exception"},
                          {"has_short_code", pairing.shortCode.has_value()},
                          {"payload_length", pairing.qrPayload.size()}});
    }
  }
  auto* fallback = new QWidget;
  fallback->setObjectName(QStringLiteral("qr-render-fallback"));
  fallback->setFixedSize(kFallbackSide, kFallbackSide);
  fallback->setAttribute(Qt::WA_StyledBackground);
  fallback->setStyleSheet(QStringLiteral("#qr-render-fallback { %1 }").arg(kCardStyle));
  auto* column = new QVBoxLayout(fallback);
  column->setContentsMargins(16, 16, 16, 16);
  column->addStretch(1);
  column->addWidget(makeIconLabel(pairing_icons::kQrCode, 56, QColor(0x94, 0xA3, 0xB8), fallback));
  auto* text = makeText(kDevicePairingQrTexts.of(localization_.localizations()).genericFailure,
                        QStringLiteral("color: #CBD5E1; font-size: 13px;"), fallback, "qr-render-fallback-text");
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  column->addStretch(1);
  return fallback;
}

QPushButton* DevicePairingQrScreen::makeSendButton() {
  const auto& t = kDevicePairingQrTexts.of(localization_.localizations());
  auto* send = new QPushButton(t.sendLink);
  send->setObjectName(QStringLiteral("qr-send-link"));
  send->setProperty("variant", QStringLiteral("outlined"));
  send->setAccessibleName(t.sendLink);
  send->setMinimumHeight(40);
  DevicePairingQrController* controller = controller_.get();
  connectGuarded(send, &QPushButton::clicked, controller, "send clicked", [controller] { controller->shareLink(); });
  return send;
}

QWidget* DevicePairingQrScreen::buildShortCode(const QString& code, bool hasLink) {
  const auto& t = kDevicePairingQrTexts.of(localization_.localizations());
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("qr-short-code"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* label = new QLabel(t.codePrefix + code, block);
  label->setObjectName(QStringLiteral("qr-short-code-text"));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  // One line, scaled down until it fits the content width.
  QFont font = label->font();
  // Weight, letter spacing and pixel size repeat the style sheet set below; if they differed, the
  // measured width would not be the drawn one.
  font.setWeight(QFont::Bold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  const int available = codeRowWidth();
  int pixels = builtCompact_ ? 24 : 30;
  // Goes down one pixel at a time from 30, or 24 when compact, with the work done in the loop's
  // header. It stops at 10 even if the text is still too wide.
  for (font.setPixelSize(pixels); pixels > 10 && QFontMetrics(font).horizontalAdvance(label->text()) > available;
       font.setPixelSize(--pixels)) {
  }
  // Through the style sheet: the application's sheet would override a font set directly.
  label->setStyleSheet(
      QStringLiteral("color: white; font-size: %1px; font-weight: 700; letter-spacing: 2px;").arg(pixels));
  column->addWidget(label);
  auto* copy = new QPushButton(t.copyCode, block);
  copy->setObjectName(QStringLiteral("qr-copy-code"));
  copy->setProperty("variant", QStringLiteral("outlined"));
  copy->setAccessibleName(t.copyCode);
  copy->setMinimumHeight(40);
  DevicePairingQrController* controller = controller_.get();
  connectGuarded(copy, &QPushButton::clicked, controller, "copy clicked",
                 [controller] { controller->copyShortCode(); });
  QPushButton* send = hasLink ? makeSendButton() : nullptr;
  // Side by side when both fit the content width, else one above the other; the sizes count only
  // once the style sheet's padding applies.
  copy->ensurePolished();
  if (send) send->ensurePolished();
  // The 10 is the row's spacing and has to change with it. Buttons of 130 and 160 need 300 pixels:
  // in a row of 312 they stand side by side, in one of 264 one above the other. Without a link
  // only the copy button counts.
  const int together = copy->sizeHint().width() + (send ? send->sizeHint().width() + 10 : 0);
  auto* row = new QBoxLayout(together <= available ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  row->setSpacing(10);
  if (row->direction() == QBoxLayout::LeftToRight) row->addStretch(1);
  row->addWidget(copy);
  if (send) row->addWidget(send);
  if (row->direction() == QBoxLayout::LeftToRight) row->addStretch(1);
  column->addLayout(row);
  return block;
}

QWidget* DevicePairingQrScreen::buildHowItWorks(bool hasLink) {
  const auto& t = kDevicePairingQrTexts.of(localization_.localizations());
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("qr-how-it-works"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("#qr-how-it-works { %1 }").arg(kCardStyle));
  auto* column = new QVBoxLayout(card);
  const int pad = builtCompact_ ? 14 : 20;
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(builtCompact_ ? 8 : 12);
  column->addWidget(makeText(t.howItWorks,
                             QStringLiteral("color: white; font-size: %1px; font-weight: 600;")
                                 .arg(builtCompact_ ? 15 : 17),
                             card, "qr-how-heading"));
  // The loop below counts to 3, so a further step needs both changed.
  const QString steps[] = {t.step1, t.step2, t.step3};
  const QString stepStyle = QStringLiteral("color: #CBD5E1; font-size: %1px;").arg(builtCompact_ ? 13 : 14);
  for (int i = 0; i < 3; ++i) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* number = new QLabel(QString::number(i + 1), card);
    number->setFixedSize(24, 24);
    number->setAlignment(Qt::AlignCenter);
    // A radius of half the 24 pixel side turns the square into a circle.
    number->setStyleSheet(QStringLiteral(
        "background: #1D4ED8; color: white; border-radius: 12px; font-size: 12px; font-weight: 700;"));
    // Top aligned, so the number stays beside the first line when the step wraps.
    row->addWidget(number, 0, Qt::AlignTop);
    const QByteArray name = QByteArrayLiteral("qr-step-") + QByteArray::number(i + 1);
    row->addWidget(makeText(steps[i], stepStyle, card, name.constData()), 1);
    column->addLayout(row);
  }
  if (hasLink) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(makeIconLabel(pairing_icons::kLink, 18, QColor(0x38, 0xBD, 0xF8), card), 0, Qt::AlignTop);
    row->addWidget(makeText(t.linkHint, QStringLiteral("color: #94A3B8; font-size: 13px;"), card, "qr-link-hint"),
                   1);
    column->addLayout(row);
  }
  return card;
}

}  // namespace tovrin
