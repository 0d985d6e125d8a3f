/*
 * Shows the subscription sheet and loads the data behind it. SubscriptionHistoryLoaderSheet
 * displays a skeleton while it fetches the history and then the promo redemptions, and afterwards
 * either puts a SubscriptionHistorySheet in its place or closes itself. The inner sheet derives
 * its items, grants and lifetime flag once in its constructor, and rebuild() draws the whole
 * content from those fields. An auto-renew change runs in the inner sheet; if it fails, the error
 * goes back to the loader, which reports it and loads again. A chosen action leaves through the
 * Navigator as the result of the pop.
 */
#include "feature/profile/subscription_history_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <any>

#include "common/analytics/app_metrica_service.h"
#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/l10n/localized_texts.h"
#include "common/logging/app_logger.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/remote/mobile_api_exception.h"
#include "feature/profile/display_formats.h"
#include "feature/profile/subscription_payment_history_screen.h"
#include "feature/profile/widgets/purchase_widgets.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"
#include "widgets/skeleton.h"
#include "widgets/snack_bar.h"

namespace tovrin {

namespace {

constexpr double kHeightShare = 0.85;
// Below this share of time left the progress bar turns amber: 4 days of 30 (0.13) is amber, 5 of
// 30 (0.17) keeps the status colour.
constexpr double kLowProgress = 0.15;
const QColor kAmber(0xF5, 0x9E, 0x0B);

struct SheetTexts {
  QString title;
  QString empty;
  QString nextCharge;
  // This and the next text enclose a formatted date in rebuild(), so the space ending the first
  // and the full stop opening the second are part of the sentence.
  QString endsOnBefore;
  QString endsOnAfter;
  QString disableAutoRenew;
  QString enableAutoRenew;
  QString renew;
  QString history;
  QString buyAnother;
  QString loadFailed;
  QString close;
};

const LocalizedTexts<SheetTexts> kSheetTexts{
    .en = {.title = QStringLiteral("Subscription"),
           .empty = QStringLiteral("Access history is empty"),
           .nextCharge = QStringLiteral("Next charge: "),
           .endsOnBefore = QStringLiteral("Access will end on "),
           .endsOnAfter = QStringLiteral(". The subscription will not charge automatically."),
           .disableAutoRenew = QStringLiteral("Disable auto-renew"),
           .enableAutoRenew = QStringLiteral("Enable auto-renew"),
           .renew = QStringLiteral("Renew subscription"),
           .history = QStringLiteral("History"),
           .buyAnother = QStringLiteral("Buy another"),
           .loadFailed = QStringLiteral("Could not complete the request. Please try again later."),
           .close = QStringLiteral("Close")},
    .ru = {.title = QStringLiteral("Подписка"),
           .empty = QStringLiteral("История доступов пока пуста"),
           .nextCharge = QStringLiteral("Следующее списание: "),
           .endsOnBefore = QStringLiteral("Доступ закончится "),
           .endsOnAfter = QStringLiteral(". Подписка не будет автоматически списывать средства."),
           .disableAutoRenew = QStringLiteral("Отключить автопродление"),
           .enableAutoRenew = QStringLiteral("Включить автопродление"),
           .renew = QStringLiteral("Продлить доступ"),
           .history = QStringLiteral("История"),
           .buyAnother = QStringLiteral("Оформить ещё"),
           .loadFailed = QStringLiteral("Не получилось, попробуйте позже"),
           .close = QStringLiteral("Закрыть")}};

// The cast drops the fraction: a screen height of 1001 gives 850.85 and so a limit of 850.
int sheetHeightLimit(int screenHeight) { return static_cast<int>(screenHeight * kHeightShare); }

// Returns a widget without a parent; the layout it is added to takes it over. Without a summary,
// the result is just a centred message instead of the card.
QWidget* summaryCard(const std::optional<SubscriptionSummary>& summary, const AppLocalizations& l10n,
                     const SheetTexts& t) {
  if (!summary) {
    auto* empty = makeTextLabel(t.empty, QStringLiteral("#94A3B8"), 15, 400, true);
    empty->setObjectName(QStringLiteral("subscription-history-empty"));
    empty->setAlignment(Qt::AlignCenter);
    return empty;
  }
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("subscription-summary"));
  // Lets a plain QWidget paint the background and border from its style sheet. The id selector
  // below keeps that frame off the labels inside the card.
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("QWidget#subscription-summary { background: rgba(255,255,255,0.04); "
                                     "border: 1px solid rgba(255,255,255,0.08); border-radius: 20px; }"));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(18, 16, 18, 18);
  col->setSpacing(10);
  QColor tint = summary->statusColor;
  tint.setAlphaF(0.16);
  auto* chip = new QLabel(summary->statusLabel, card);
  chip->setObjectName(QStringLiteral("subscription-summary-status"));
  // The tint is written with HexArgb because QColor::name() leaves out alpha by default, which
  // would put the text on a solid block of its own colour.
  chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 3px 10px; "
                                     "font-size: 12px; font-weight: 700;")
                          .arg(summary->statusColor.name(), tint.name(QColor::HexArgb)));
  col->addWidget(chip, 0, Qt::AlignLeft);
  auto* period = makeTextLabel(summary->periodText, QStringLiteral("white"), 22, 700, true, card);
  period->setObjectName(QStringLiteral("subscription-summary-period"));
  col->addWidget(period);
  // resolveSummary() sets progress only along with daysLeft, so the bar can be nested here. Days
  // may appear without a bar, for example when no start is known.
  if (summary->daysLeft) {
    if (summary->progress) {
      auto* bar = new QProgressBar(card);
      bar->setObjectName(QStringLiteral("subscription-summary-progress"));
      // QProgressBar takes integers, so the 0 to 1 share is scaled to thousandths: 0.4567 becomes
      // 456.
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(*summary->progress * 1000));
      bar->setTextVisible(false);
      bar->setFixedHeight(6);
      const QColor color = *summary->progress < kLowProgress ? kAmber : summary->statusColor;
      bar->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,0.08); border: none; "
                                        "border-radius: 3px; } QProgressBar::chunk { background: %1; "
                                        "border-radius: 3px; }")
                             .arg(color.name()));
      col->addWidget(bar);
    }
    auto* left = makeTextLabel(l10n.profileDaysLeft(*summary->daysLeft), QStringLiteral("#94A3B8"), 13, 400, false, card);
    left->setObjectName(QStringLiteral("subscription-summary-days-left"));
    col->addWidget(left);
  }
  return card;
}

// The accessible name starts as the visible text. Callers replace it where that text has a symbol
// or an ellipsis that would read badly aloud.
QPushButton* footerButton(const QString& text, const char* name, const char* variant) {
  auto* b = new QPushButton(text);
  b->setObjectName(QString::fromLatin1(name));
  b->setProperty("variant", QString::fromLatin1(variant));
  b->setAccessibleName(text);
  b->setFixedHeight(48);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

// The grants and the lifetime flag are derived from items_, so the items must be built first, and
// rebuild() comes last because it reads all of these fields. The promos are used only here and are
// not kept. Item statuses are fixed at this moment; later rebuilds refresh the time for the
// summary and footer but not for the items.
SubscriptionHistorySheet::SubscriptionHistorySheet(const UiContext& ui, const AppLocalizations& l10n,
                                                   MobileSubscriptionHistory history,
                                                   std::optional<MobileAccess> access,
                                                   std::vector<MobilePromoRedemption> promos,
                                                   ToggleAutoRenew toggleAutoRenew,
                                                   std::function<void(std::exception_ptr)> onToggleFailed,
                                                   OpenSupportChat openSupportChat, int heightLimit, QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      l10n_(copyLocalizations(l10n)),
      history_(std::move(history)),
      access_(std::move(access)),
      toggle_(std::move(toggleAutoRenew)),
      onToggleFailed_(std::move(onToggleFailed)),
      openSupportChat_(std::move(openSupportChat)) {
  setObjectName(QStringLiteral("subscription-history-sheet"));
  setMaximumHeight(heightLimit);
  const Instant now = ui_.clock.now();
  const bool ru = l10n_->isRussian();
  items_ = access_history::buildAccessItems(history_.payments, promos, access_, ru, now);
  grants_ = access_history::buildGrantEntries(items_, ru, now);
  lifetimeAccess_ = access_history::isLifetime(access_, items_);
  current_ = access_history::resolvePaidCurrentSubscription(history_);
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

// Replaces the whole content instead of updating single widgets, so any change to the fields shows
// up by calling this once more.
void SubscriptionHistorySheet::rebuild() {
  if (content_) {
    content_->hide();
    body_->removeWidget(content_);
    // Deferred deletion, since a rebuild can begin with a click on a button inside this content,
    // and that button must outlive the delivery of its own signal.
    content_->deleteLater();
  }
  const auto& t = kSheetTexts.of(*l10n_);
  const Instant now = ui_.clock.now();
  const bool ru = l10n_->isRussian();
  content_ = new QWidget(this);
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(20, 0, 20, 20);
  col->setSpacing(14);

  auto* header = new QHBoxLayout;
  auto* title = makeTextLabel(t.title, QStringLiteral("white"), 20, 700, false, content_);
  title->setObjectName(QStringLiteral("subscription-history-title"));
  header->addWidget(title, 1);
  auto* close = new SheetCloseButton(t.close, content_);
  close->setObjectName(QStringLiteral("subscription-history-close"));
  connectGuarded(close, &QAbstractButton::clicked, this, "close clicked", [this] { finish(std::nullopt); });
  header->addWidget(close);
  col->addLayout(header);

  // Has no parent yet; QScrollArea::setWidget() below takes ownership of it.
  auto* scrolled = new QWidget;
  auto* inner = new QVBoxLayout(scrolled);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(14);
  inner->addWidget(summaryCard(access_history::resolveSummary(access_, current_, items_, lifetimeAccess_, ru, now), *l10n_, t));

  // Without a saved payment method there is nothing to charge, so neither the text nor the switch
  // is drawn.
  if (current_ && current_->hasSavedPaymentMethod) {
    const bool on = current_->autoRenew && current_->hasSavedPaymentMethod;
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("subscription-auto-renew"));
    auto* sc = new QVBoxLayout(section);
    sc->setContentsMargins(0, 0, 0, 0);
    sc->setSpacing(8);
    // With auto-renew off, the date is when all access ends, not only the paid period: a payment
    // running to 10 May and a promo running to 20 May show 20 May.
    const QString line = on ? t.nextCharge + formatLocalDate(current_->nextChargeAt)
                            : t.endsOnBefore + formatLocalDate(access_history::summaryEnd(access_, current_, items_)) +
                                  t.endsOnAfter;
    auto* text = makeTextLabel(line, QStringLiteral("#CBD5E1"), 14, 400, true, section);
    text->setObjectName(QStringLiteral("subscription-auto-renew-text"));
    sc->addWidget(text);
    // While a change is in progress the button shows an ellipsis and is disabled. Its accessible
    // name still states the action.
    auto* toggle = footerButton(busy_ ? QStringLiteral("…") : (on ? t.disableAutoRenew : t.enableAutoRenew),
                                "subscription-auto-renew-toggle", "outlined");
    toggle->setAccessibleName(on ? t.disableAutoRenew : t.enableAutoRenew);
    toggle->setEnabled(!busy_);
    connectGuarded(toggle, &QPushButton::clicked, this, "toggle clicked", [this] {
      // Also covers a sheet that was given no toggle function: the click then does nothing.
      if (busy_ || !toggle_ || !current_) return;
      lifetime_.spawn(toggleAutoRenew(), "auto-renew toggle");
    });
    sc->addWidget(toggle);
    inner->addWidget(section);
  }
  inner->addStretch();
  auto* scroll = new QScrollArea(content_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll->setWidget(scrolled);
  // Short content gets its full height and long content at most half the sheet limit: a hint of
  // 500 under a limit of 765 gives 382, and the rest scrolls. Measured only after the inner
  // widgets are added, as the hint would otherwise miss them.
  scroll->setMinimumHeight(std::min(scrolled->sizeHint().height(), maximumHeight() / 2));
  col->addWidget(scroll, 1);

  const HistoryFooterFlags flags =
      access_history::footerFlags(lifetimeAccess_, current_, access_, !history_.payments.empty(), !grants_.empty(), now);
  // The divider belongs to the buttons, so it is left out when there are none.
  if (flags.any()) {
    auto* line = new QWidget(content_);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.08);"));
    col->addWidget(line);
    if (flags.renew) {
      auto* renew = footerButton(QStringLiteral("⚡ ") + t.renew, "subscription-history-renew", "gradient");
      renew->setAccessibleName(t.renew);
      connectGuarded(renew, &QPushButton::clicked, this, "renew clicked",
                     [this] { finish(SubscriptionHistoryAction::renewSubscription); });
      col->addWidget(renew);
    }
    if (flags.history) {
      auto* history = footerButton(t.history, "subscription-history-open-payments", "outlined");
      connectGuarded(history, &QPushButton::clicked, this, "history clicked", [this] { openHistory(); });
      col->addWidget(history);
    }
    if (flags.buyMore) {
      auto* more = footerButton(t.buyAnother, "subscription-history-buy-more", "text");
      connectGuarded(more, &QPushButton::clicked, this, "more clicked",
                     [this] { finish(SubscriptionHistoryAction::buyMore); });
      col->addWidget(more);
    }
  }
  body_->addWidget(content_);
  content_->show();
}

// Shows the busy state, waits for the change and then draws the outcome. The old setting stays in
// current_ until the call succeeds, so a failure needs no undoing. Only current_ is replaced; the
// items and grants remain as they were loaded.
ScopedTask<void> SubscriptionHistorySheet::toggleAutoRenew() {
  if (!toggle_ || busy_ || !current_) co_return;
  busy_ = true;
  rebuild();
  const bool enable = !current_->autoRenew;
  // A copy in the coroutine frame, so the callable exists for the whole wait whatever happens to
  // the member.
  const auto toggle = toggle_;
  std::exception_ptr failure;
  std::optional<MobilePaidSubscription> updated;
  try {
    updated = co_await toggle(enable);
  } catch (...) {
    // Kept for later instead of handled here, so that both outcomes clear busy_ and redraw;
    // otherwise the button would stay disabled after an error.
    failure = std::current_exception();
  }
  if (!failure) current_ = updated;
  busy_ = false;
  rebuild();
  // Comes last because the loader's handler starts a reload that replaces this sheet when it
  // succeeds.
  if (failure && onToggleFailed_) onToggleFailed_(failure);
}

// Hands over the data already loaded, so opening the screen needs no new request for the history.
// The result of the push is not used.
void SubscriptionHistorySheet::openHistory() {
  auto* nav = Navigator::of(this);
  if (!nav) return;
  auto* screen = new SubscriptionPaymentHistoryScreen(ui_, *l10n_, current_, history_.payments, grants_,
                                                      openSupportChat_);
  spawnGuarded(nav->push<bool>(screen), "payment history");
}

void SubscriptionHistorySheet::finish(std::optional<SubscriptionHistoryAction> action) {
  auto* nav = Navigator::of(this);
  if (!nav) return;
  if (action) {
    // The receiver has to any_cast to SubscriptionHistoryAction exactly. Closing by the button or
    // Escape takes the other branch and carries no value.
    nav->popFrom(this, std::any(*action));
  } else {
    nav->popFrom(this);
  }
}

// Escape does the same as the close button. It arrives here because the loader gives this sheet
// the focus after showing it.
void SubscriptionHistorySheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

// The skeleton goes in before the load starts, as load() is what takes it out again; both need
// layout_ to exist already.
SubscriptionHistoryLoaderSheet::SubscriptionHistoryLoaderSheet(const UiContext& ui, const AppLocalizations& l10n,
                                                               std::optional<MobileAccess> access,
                                                               SubscriptionHistorySources sources, int screenHeight,
                                                               QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      l10n_(copyLocalizations(l10n)),
      access_(std::move(access)),
      sources_(std::move(sources)),
      heightLimit_(sheetHeightLimit(screenHeight)) {
  setObjectName(QStringLiteral("subscription-history-loader"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  spawnGuarded(AppMetricaService::reportScreenView(QStringLiteral("subscription_history")), "history view");
  showSkeleton();
  reload();
}

void SubscriptionHistoryLoaderSheet::showSkeleton() {
  skeleton_ = new ShimmerWrapper(ui_, [](AnimationController& a) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(20, 8, 20, 24);
    col->setSpacing(12);
    col->addWidget(new SkeletonBox(a, 140, 24, 8));
    col->addWidget(new SkeletonBox(a, -1, 140, 20));
    col->addWidget(new SkeletonBox(a, -1, 48, 14));
    return box;
  });
  skeleton_->setObjectName(QStringLiteral("subscription-history-skeleton"));
  layout_->addWidget(skeleton_);
}

// Serves the first load and the one after a failed auto-renew change. The second does not bring
// the skeleton back, so the old sheet stays visible until its replacement is ready.
void SubscriptionHistoryLoaderSheet::reload() {
  lifetime_.spawn(load(lifetime_.beginAttempt()), "subscription history load");
}

ScopedTask<void> SubscriptionHistoryLoaderSheet::load(Attempt /*attempt*/) {
  // Cleared for each load, otherwise failAndClose() would ignore an error from a later one.
  closing_ = false;
  loading_ = true;
  const auto loadHistory = sources_.loadHistory;
  const auto loadPromos = sources_.loadPromos;
  std::exception_ptr failure;
  MobileSubscriptionHistory history;
  std::vector<MobilePromoRedemption> promos;
  try {
    // One after the other: if the history fails, the promos are not requested, and a failure of
    // either ends the whole load.
    history = co_await loadHistory();
    promos = co_await loadPromos();
  } catch (...) {
    failure = std::current_exception();
  }
  loading_ = false;
  if (failure) {
    // Applies to reloads too, so a failed reload closes a sheet that was already showing data.
    failAndClose(describe(failure));
    co_return;
  }
  // Has to be taken before history is moved into the new sheet below; it is a copy and stays valid
  // after that.
  const auto current = access_history::resolvePaidCurrentSubscription(history);
  if (!current && history.payments.empty() && promos.empty() && (!access_ || !access_->hasAccessHistory())) {
    // Nothing to show. Deferred: a quick load ends before the sheet is on the navigator.
    deferGuarded(this, "deferred subscription history sheet", [this] {
      if (auto* nav = Navigator::of(this)) nav->popFrom(this);
    });
    co_return;
  }
  // On the first load this takes out the skeleton, on a reload the previous sheet, so that the
  // layout does not hold old and new content together.
  for (QWidget* old : {static_cast<QWidget*>(skeleton_), static_cast<QWidget*>(sheet_)}) {
    if (!old) continue;
    old->hide();
    layout_->removeWidget(old);
    old->deleteLater();
  }
  SubscriptionHistorySheet::ToggleAutoRenew toggle;
  // Left empty when there is no paid current subscription, and the sheet then ignores toggle
  // requests.
  if (current && sources_.toggleAutoRenew) {
    // Binds the subscription id now, so the sheet only has to say on or off.
    toggle = [fn = sources_.toggleAutoRenew, id = current->id](bool enable) { return fn(id, enable); };
  }
  sheet_ = new SubscriptionHistorySheet(
      ui_, *l10n_, std::move(history), access_, std::move(promos), std::move(toggle),
      lifetime_.whileAlive([this](std::exception_ptr error) { onToggleFailed(error); }),
      sources_.openSupportChat, heightLimit_, this);
  layout_->addWidget(sheet_);
  sheet_->show();
  // Key events go to the focused widget, so the sheet needs the focus for Escape to work at once.
  sheet_->setFocus(Qt::OtherFocusReason);
}

QString SubscriptionHistoryLoaderSheet::describe(std::exception_ptr error) const {
  return localizeFailure(l10n_->isRussian(), error, kSheetTexts.of(*l10n_).loadFailed);
}

void SubscriptionHistoryLoaderSheet::failAndClose(const QString& message) {
  // A second failure before the deferred close has run would otherwise queue another message and
  // another pop.
  if (closing_) return;
  closing_ = true;
  // After the current frame, as the sheet may still be coming in.
  deferGuarded(this, "deferred subscription history sheet", [this, message] {
    auto* nav = Navigator::of(this);
    if (!nav) return;
    // Clears whatever message is still up, such as the one for the failed toggle that led to this
    // reload, so the new error takes its place.
    nav->messenger().removeCurrentSnackBar();
    nav->messenger().showErrorSnackBar(message);
    nav->popFrom(this);
  });
}

void SubscriptionHistoryLoaderSheet::onToggleFailed(std::exception_ptr error) {
  // The state shown stays as it was; tell the user and read the subscription again.
  AppLogger::warning("Auto-renew change failed");
  // Without a navigator the message is dropped, but the reload still runs.
  if (auto* nav = Navigator::of(this)) nav->messenger().showErrorSnackBar(describe(error));
  reload();
}

}  // namespace tovrin
