/*
 * Takes a six-digit code and asks the repository to approve another device's pairing with it. Text
 * passes through the field's filter and reaches the page as codeChanged; six digits, or Return,
 * lead to submitCode, which starts approveByCode on lifetime_. busy_ ties the steps together: it
 * is set before the request goes out, locks the field and keeps a second request from starting.
 * Success shows a message and pops the page with true, while failure shows a localized message and
 * unlocks the field for another try.
 */
#include "feature/device_pairing/device_pairing_scan_screen.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localization_scope.h"
#include "common/text/text.h"
#include "data/remote/localize_mobile_api_error.h"
#include "feature/device_pairing/device_pairing_texts.h"
#include "feature/device_pairing/pairing_widgets.h"
#include "widgets/navigator.h"
#include "widgets/skeleton.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_context.h"
#include "widgets/web_view/circular_progress.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace tovrin {

PairingCodeField::PairingCodeField(QWidget* parent) : QLineEdit(parent) {
  // No length limit here: a pasted "12 34 56" must arrive whole to lose its blanks.
  setInputMethodHints(Qt::ImhDigitsOnly);
  setAlignment(Qt::AlignCenter);
  // Through the style sheet: the application's sheet would override a font set directly.
  setStyleSheet(QStringLiteral("font-size: 32px; font-weight: 700; letter-spacing: 8px;"));
  setMinimumHeight(64);
  QPalette colours = palette();
  colours.setColor(QPalette::PlaceholderText, QColor(0x64, 0x74, 0x8B));
  setPalette(colours);
  // textChanged fires for setText as well, unlike textEdited, and filter relies on that for its
  // second pass.
  connectGuarded(this, &QLineEdit::textChanged, this, "QLineEdit textChanged", &PairingCodeField::filter);
}

// A pasted "12 34 56" differs from its digits, so the first pass writes "123456" back; the second
// pass finds no difference and emits codeChanged. Inserting 9 after the 2 of 123456 gives 1293456,
// which is cut to 129345: the last digit falls off, not the new one.
void PairingCodeField::filter(const QString& text) {
  QString digits;
  for (const QChar c : text) {
    // Comparing with '0' and '9' leaves out the digits of other scripts, which QChar::isDigit
    // would accept.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < kLength) digits.append(c);
  }
  if (digits != text) {
    // setText moves the cursor to the end, so its position is read before and put back after. With
    // "12a" and the cursor at 3, it becomes min(3, 2) = 2.
    const int cursor = std::min<int>(cursorPosition(), digits.size());
    setText(digits);  // comes back here with the filtered text
    setCursorPosition(cursor);
    return;
  }
  emit codeChanged(digits);
}

DevicePairingScanScreen::DevicePairingScanScreen(const UiContext& ui, Navigator& navigator,
                                                 const LocalizationScope& localization,
                                                 DevicePairingRepository& pairing, QWidget* parent)
    : QWidget(parent), ui_(ui), navigator_(&navigator), localization_(localization), pairing_(pairing) {
  setObjectName(QStringLiteral("device-pairing-scan-screen"));
  const auto& t = kDeviceAddTexts.of(localization_.localizations());
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(makePairingAppBar(t.title, t.back,
                                      [this] {
                                        // navigator_ is a QPointer and reads as null once the
                                        // navigator is destroyed; back then does nothing.
                                        if (navigator_) navigator_->popFrom(this);
                                      },
                                      content));
  auto* card = new QWidget(content);
  // The style sheet below selects by this object name, so both must change together. The selector
  // also keeps the border and background off the card's children.
  card->setObjectName(QStringLiteral("device-pairing-code-card"));
  card->setMaximumWidth(kCardMaxWidth);
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral(
      "#device-pairing-code-card { background: rgba(15, 23, 42, 0.72); border: 1px solid #1E293B; "
      "border-radius: 20px; }"));
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(24, 24, 24, 24);
  inner->setSpacing(12);
  auto* heading = new QLabel(t.codeHeading, card);
  heading->setObjectName(QStringLiteral("device-pairing-code-heading"));
  heading->setAlignment(Qt::AlignCenter);
  heading->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 600;"));
  auto* sub = new QLabel(t.codeSubheading, card);
  sub->setObjectName(QStringLiteral("device-pairing-code-subheading"));
  sub->setAlignment(Qt::AlignCenter);
  sub->setWordWrap(true);
  sub->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 14px;"));
  field_ = new PairingCodeField(card);
  field_->setObjectName(QStringLiteral("device-pairing-code-field"));
  field_->setPlaceholderText(t.codeHint);
  field_->setAccessibleName(t.codeSubheading);
  auto* spinner = new CircularProgress(card);
  spinner->setObjectName(QStringLiteral("device-pairing-code-spinner"));
  spinner->setFixedSize(22, 22);
  spinner_ = spinner;
  // A hidden widget takes no room in its layout, so the card grows when the spinner appears.
  spinner_->hide();
  inner->addWidget(heading);
  inner->addWidget(sub);
  inner->addWidget(field_);
  inner->addWidget(spinner_, 0, Qt::AlignHCenter);
  // The card takes the width up to its maximum, centred.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(24, 0, 24, 0);
  row->addStretch(1);
  // With 1000 pixels of width, 952 remain between the margins; the card stops at 420 and the two
  // equal stretches share the rest, 266 each.
  row->addWidget(card, 100);
  row->addStretch(1);
  // Spare height is split 1 to 2, which puts the card above the middle: of 300 pixels, 100 go
  // above it and 200 below.
  column->addStretch(1);
  column->addLayout(row);
  column->addStretch(2);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new AppGradientBackground(content, this));

  connectGuarded(field_, &PairingCodeField::codeChanged, this, "pairing code changed",
                 &DevicePairingScanScreen::handleCodeChanged);
  // Return can send the same code again after a failure, when no change of text would trigger it.
  connectGuarded(field_, &QLineEdit::returnPressed, this, "pairing code entered", &DevicePairingScanScreen::submitCode);
  field_->setFocus();
}

void DevicePairingScanScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A disabled field cannot take the focus, so while busy this is left to setBusy(false).
  if (!busy_) field_->setFocus();
}

void DevicePairingScanScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && navigator_) {
    navigator_->popFrom(this);
    return;
  }
  QWidget::keyPressEvent(event);
}

void DevicePairingScanScreen::handleCodeChanged(const QString& code) {
  if (text::trim(code).size() == PairingCodeField::kLength && !busy_) submitCode();
}

void DevicePairingScanScreen::submitCode() {
  const QString code = text::trim(field_->text());
  // Return can arrive with fewer than six digits, so the length is checked here too.
  if (code.size() != PairingCodeField::kLength || busy_) return;
  // lifetime_ is the last member declared, so it is destroyed first, while the members the task
  // uses still exist.
  lifetime_.spawn(approveByCode(code), "device pairing approve by code");
}

void DevicePairingScanScreen::setBusy(bool busy) {
  busy_ = busy;
  field_->setEnabled(!busy);
  spinner_->setVisible(busy);
  // Disabling the field took its focus away; it can only be given back after setEnabled(true).
  if (!busy) field_->setFocus();
}

void DevicePairingScanScreen::showSnack(const QString& text, bool error) {
  if (navigator_) {
    showPairingSnack(*navigator_, ui_, text, error ? AppSnackKind::error : AppSnackKind::success,
                     CustomSnackBar::kDefaultDuration);
  }
}

// The code is taken by value so that the coroutine keeps its own copy: the caller's string is gone
// once submitCode returns.
ScopedTask<void> DevicePairingScanScreen::approveByCode(QString code) {
  if (busy_) co_return;
  setBusy(true);
  DevicePairingRepository& pairing = pairing_;
  std::optional<QString> failure;
  try {
    co_await pairing.approveDevicePairingByCode(code);
  } catch (...) {
    const AppLocalizations& l10n = localization_.localizations();
    failure = localizeFailure(l10n.isRussian(), std::current_exception(), kDeviceAddTexts.of(l10n).genericFailure);
  }
  // Looked up after the wait, so the message uses the language in force now, not the one at
  // submission.
  const auto& t = kDeviceAddTexts.of(localization_.localizations());
  if (!failure) {
    showSnack(t.approved, false);
    // busy_ stays true on this path, so nothing can be submitted again while the page closes.
    if (navigator_) navigator_->popFrom(this, true);
    co_return;
  }
  // The digits stay, so one changed digit submits again.
  showSnack(*failure, true);
  setBusy(false);
}

}  // namespace tovrin
