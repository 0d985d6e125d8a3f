/*
 * Draws the referral entry of the profile and the sheet opened from it. The card begins as a
 * skeleton, asks the repository once for the referral data when load() is called, then becomes a
 * button or hides itself. A click emits the loaded record, and the sheet is built from a copy of
 * it. In the sheet, copying and sending lead to flash(), which sets two flags, redraws the buttons
 * and starts the timer that clears them. Each class draws its changing parts in its own refresh(),
 * so a changed flag shows only after that has run.
 */
#include "feature/profile/profile_referral.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "data/services/referral_activation_service.h"
#include "feature/profile/profile_cards.h"
#include "feature/profile/profile_texts.h"
#include "widgets/clipboard.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"
#include "widgets/plain_label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {
constexpr int kCardHeight = 56;
// %1 takes the text colour, which differs between the normal and the copied state. Focus is shown
// by an underline because the button has no border.
const QString kCopyStyle = QStringLiteral("QPushButton { border: none; background: transparent; color: %1;"
                                          " font-weight: 600; } QPushButton:focus { text-decoration: underline; }");
}  // namespace

ProfileReferralCard::ProfileReferralCard(const UiContext& ui, ReferralRepository& referral,
                                         const AppLocalizations& l10n, QWidget* parent)
    : QWidget(parent), ui_(ui), referral_(referral), l10n_(l10n) {
  setObjectName(QStringLiteral("profile-referral-card"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  skeleton_ = new QWidget(this);
  skeleton_->setObjectName(QStringLiteral("profile-referral-skeleton"));
  skeleton_->setFixedHeight(kCardHeight);
  skeleton_->setAttribute(Qt::WA_StyledBackground);
  skeleton_->setStyleSheet(QStringLiteral("QWidget#profile-referral-skeleton { background: rgba(15,23,42,178);"
                                          " border: 1px solid #1F2937; border-radius: 20px; }"));
  layout->addWidget(skeleton_);
  ProfileCardButton::Look look;
  look.icon = QStringLiteral("group");
  look.radius = 20;
  look.iconBox = 32;
  card_ = new ProfileCardButton(look, kProfileTexts.of(l10n).sendToFriend, QString(), this);
  card_->setObjectName(QStringLiteral("profile-referral-open"));
  card_->setFixedHeight(kCardHeight);
  // Listeners get a reference to the member, so one that goes on working after the signal needs
  // its own copy. The check keeps the dereference valid when no record was loaded.
  connectGuarded(card_, &QAbstractButton::clicked, this, "card clicked", [this] {
    if (info_) emit openRequested(*info_);
  });
  layout->addWidget(card_);
  refresh();
}

// May be called repeatedly, as the profile does on its redraws. The flag is set before the task
// starts, so a call made during the wait sends no second request; a failed load is not repeated
// either.
void ProfileReferralCard::load() {
  if (started_) return;
  started_ = true;
  lifetime_.spawn(loadNow(), "referral card");
}

// An exception and an empty answer end alike: info stays empty, failed_ becomes true and refresh()
// hides the card. Writing the members after the try block lets both outcomes share that path and
// keeps loading_ true until the answer is in.
ScopedTask<void> ProfileReferralCard::loadNow() {
  std::optional<ReferralInfo> info;
  try {
    info = co_await referral_.getReferral();
  } catch (...) {
    AppLogger::info("Referral data not loaded");
  }
  loading_ = false;
  info_ = info;
  failed_ = !info;
  refresh();
}

// Loading shows the skeleton, a loaded record shows the button, and no record after loading hides
// the whole widget, not just its two children.
void ProfileReferralCard::refresh() {
  skeleton_->setVisible(loading_);
  card_->setVisible(!loading_ && info_.has_value());
  setVisible(loading_ || info_.has_value());
}

// The terms, the code and the statistics are written once, here. The two buttons get no text until
// the refresh() at the end, which is also the place that changes them later.
ReferralSheet::ReferralSheet(const UiContext& ui, const AppLocalizations& l10n, ReferralInfo info, QWidget* parent)
    : QWidget(parent), ui_(ui), texts_(kProfileTexts.of(l10n)), info_(std::move(info)) {
  setObjectName(QStringLiteral("referral-sheet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 4, 20, 24);
  column->setSpacing(14);

  auto* header = new QHBoxLayout;
  auto* gift = makeIconLabel(QStringLiteral("card_giftcard"), 24, Qt::white, this);
  gift->setFixedSize(44, 44);
  // setStyleSheet replaces the whole sheet, so the icon label's own rules are carried over by
  // appending to them.
  gift->setStyleSheet(gift->styleSheet() +
                      QStringLiteral("border-radius: 12px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
                                     " stop:0 #38BDF8, stop:1 #6366F1);"));
  header->addWidget(gift);
  auto* title = new QLabel(texts_.sendToFriend, this);
  title->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 700;"));
  header->addWidget(title, 1);
  auto* close = new SheetCloseButton(texts_.close, this);
  close->setObjectName(QStringLiteral("referral-close"));
  connectGuarded(close, &QAbstractButton::clicked, this, "close clicked", [this] {
    // The navigator is looked up at the click; a sheet that is not inside one ignores it.
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
  });
  header->addWidget(close);
  column->addLayout(header);

  auto* terms = new QLabel(l10n.referralPlanLabel(info_.rewardDaysReferrer, info_.rewardDaysReferred), this);
  terms->setObjectName(QStringLiteral("referral-terms"));
  terms->setWordWrap(true);
  terms->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
  column->addWidget(terms);

  auto* codeBox = new QWidget(this);
  codeBox->setObjectName(QStringLiteral("referral-code-box"));
  codeBox->setAttribute(Qt::WA_StyledBackground);
  // The id selector holds the border and background to the box. A rule for plain QWidget would
  // also frame the labels inside it.
  codeBox->setStyleSheet(QStringLiteral("QWidget#referral-code-box { background: #0F172A; border: 1px solid #1F2937;"
                                        " border-radius: 16px; }"));
  auto* codeRow = new QHBoxLayout(codeBox);
  auto* codeTexts = new QVBoxLayout;
  auto* label = new QLabel(texts_.myCode, codeBox);
  label->setStyleSheet(QStringLiteral("color: #94A3B8; font-size: 12px;"));
  auto* code = plainLabel(info_.code, codeBox);
  code->setObjectName(QStringLiteral("referral-code"));
  code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont codeFont = code->font();
  codeFont.setPixelSize(24);
  codeFont.setBold(true);
  codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  code->setFont(codeFont);
  code->setStyleSheet(QStringLiteral("color: white;"));
  codeTexts->addWidget(label);
  codeTexts->addWidget(code);
  codeRow->addLayout(codeTexts, 1);
  copy_ = new QPushButton(codeBox);
  copy_->setObjectName(QStringLiteral("referral-copy-code"));
  copy_->setCursor(Qt::PointingHandCursor);
  connectGuarded(copy_, &QPushButton::clicked, this, "copy clicked", [this] { copyCode(); });
  codeRow->addWidget(copy_);
  column->addWidget(codeBox);

  send_ = new QPushButton(this);
  send_->setObjectName(QStringLiteral("referral-send"));
  send_->setMinimumHeight(48);
  send_->setCursor(Qt::PointingHandCursor);
  connectGuarded(send_, &QPushButton::clicked, this, "send clicked", [this] { send(); });
  column->addWidget(send_);

  // With nothing to report the box is not built at all, so no icon is left beside an empty text.
  const QString stats = statsText(l10n, info_);
  if (!stats.isEmpty()) {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("referral-stats"));
    auto* row = new QHBoxLayout(box);
    row->addWidget(makeIconLabel(QStringLiteral("group"), 20, QColor(0x4A, 0xDE, 0x80), box));
    auto* text = new QLabel(stats, box);
    text->setObjectName(QStringLiteral("referral-stats-text"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
    row->addWidget(text, 1);
    column->addWidget(box);
  }
  setTabOrder(copy_, send_);
  refresh();
}

// Zero or fewer redemptions give an empty string. Three redemptions with 0 days earned give the
// text about who joined; three with 5 days give the one that names both numbers.
QString ReferralSheet::statsText(const AppLocalizations& l10n, const ReferralInfo& info) {
  if (info.redemptionsCount <= 0) return {};
  if (info.totalDaysEarned >= 1) return l10n.referralStatsLabel(info.redemptionsCount, info.totalDaysEarned);
  return l10n.referralJoinedStatsLabel(info.redemptionsCount);
}

void ReferralSheet::copyCode() {
  copyToClipboard(info_.code, ui_.haptics);
  flash(true, false);
}

// Only the copied result is confirmed on the button. Any other result leaves the flags and a
// running timer as they were.
void ReferralSheet::send() {
  if (shareReferralLink(info_.link, ui_.haptics) == ReferralShareResult::copied) flash(false, true);
}

// Both flags are set together, so marking one button clears the mark on the other. Copying the
// code one second after the link moves the mark and starts a full two seconds again, because the
// new timer takes the place of the old handle.
void ReferralSheet::flash(bool code, bool link) {
  codeCopied_ = code;
  linkCopied_ = link;
  refresh();
  // The handle is a member: the timer ends with the sheet.
  flashTimer_ = ui_.timers.startTimer(kFlashDuration, [this] {
    codeCopied_ = false;
    linkCopied_ = false;
    refresh();
  });
}

void ReferralSheet::refresh() {
  copy_->setText(codeCopied_ ? QStringLiteral("\u2713 ") + texts_.copied : texts_.copy);
  // The accessible name leaves out the check mark, so a screen reader speaks just the words.
  copy_->setAccessibleName(codeCopied_ ? texts_.copied : texts_.copy);
  copy_->setStyleSheet(kCopyStyle.arg(codeCopied_ ? QStringLiteral("#4ADE80") : QStringLiteral("#38BDF8")));
  send_->setText(linkCopied_ ? QStringLiteral("\u2713 ") + texts_.linkCopied : texts_.sendLink);
  send_->setAccessibleName(linkCopied_ ? texts_.linkCopied : texts_.sendLink);
  // An invalid QVariant removes the property, so the gradient variant does not compete with the
  // green style. The property changes before the style sheet because setting a sheet makes Qt
  // match its selectors again.
  send_->setProperty("variant", linkCopied_ ? QVariant() : QVariant(QStringLiteral("gradient")));
  send_->setStyleSheet(linkCopied_ ? QStringLiteral("QPushButton { background: #059669; color: white; border: none;"
                                                    " border-radius: 14px; font-weight: 600; }")
                                   : QString());
}

// Handles the keys that the focused child did not accept. Return is the main key and Enter the one
// on the keypad, and both send the link.
void ReferralSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    send();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
