/*
 * Shows past payments and access grants as one scrolling list of cards, with a way back and, in
 * some cases, a way to the support chat. The free functions in payment_history hold the rules:
 * they merge and sort both sources, and turn raw payment fields into labels. The screen's
 * constructor runs them once and builds the whole widget tree from the result, so later changes to
 * the data do not reach an open screen. The merged list holds indexes rather than records, so the
 * vectors it was made from must stay unchanged until the cards exist. After that the state that
 * changes is small: the check mark on a copy button and the panel that offers the chat link when
 * the chat did not open.
 */
#include "feature/profile/subscription_payment_history_screen.h"

#include <QDate>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "common/async/connect_guarded.h"
#include "common/l10n/localized_texts.h"
#include "common/text/text.h"
#include "common/theme/brand_palette.h"
#include "common/utils/common_utils.h"
#include "feature/profile/display_formats.h"
#include "common/logging/app_logger.h"
#include "feature/profile/widgets/purchase_widgets.h"
#include "feature/support/support_diagnostics_texts.h"
#include "widgets/clipboard.h"
#include "widgets/link_copy_panel.h"
#include "widgets/navigator.h"
#include "widgets/plain_label.h"

namespace tovrin {

namespace {

// Fixed width for the label side of a row, so that values start at the same x in each card.
constexpr int kLabelColumn = 110;
const QColor kPaymentAccent(0x7D, 0xD3, 0xFC);
const QColor kGrantAccent(0xA7, 0x8B, 0xFA);
const QColor kPaidGreen(0x22, 0xC5, 0x5E);

// Wording of the screen in one language. Widgets may hold a reference to it, because textsFor
// returns entries of a constant with static lifetime.
struct HistoryTexts {
  QString title;
  QString support;
  QString empty;
  QString initial;
  QString renewal;
  QString paid;
  QString paymentDate;
  QString accessPeriod;
  QString paymentMethod;
  QString paymentId;
  QString copy;
  QString copied;
  QString period;
  QString applied;
  QString back;
  QString bankCard;
  QString sbp;
  QString unknown;
};

// Both languages have to name each field: a designated initializer that is left out still compiles
// and leaves an empty string on screen.
const LocalizedTexts<HistoryTexts> kHistoryTexts{
    .en = {.title = QStringLiteral("History"),
           .support = QStringLiteral("Support"),
           .empty = QStringLiteral("No history yet"),
           .initial = QStringLiteral("Initial payment"),
           .renewal = QStringLiteral("Renewal"),
           .paid = QStringLiteral("Paid"),
           .paymentDate = QStringLiteral("Payment date"),
           .accessPeriod = QStringLiteral("Access period"),
           .paymentMethod = QStringLiteral("Payment method"),
           .paymentId = QStringLiteral("Payment ID"),
           .copy = QStringLiteral("Copy"),
           .copied = QStringLiteral("Copied"),
           .period = QStringLiteral("period"),
           .applied = QStringLiteral("Applied"),
           .back = QStringLiteral("Back"),
           .bankCard = QStringLiteral("Bank card"),
           .sbp = QStringLiteral("SBP"),
           .unknown = QStringLiteral("Unknown")},
    .ru = {.title = QStringLiteral("История"),
           .support = QStringLiteral("Техподдержка"),
           .empty = QStringLiteral("История пока пуста"),
           .initial = QStringLiteral("Первая оплата"),
           .renewal = QStringLiteral("Продление"),
           .paid = QStringLiteral("Оплачено"),
           .paymentDate = QStringLiteral("Дата платежа"),
           .accessPeriod = QStringLiteral("Период доступа"),
           .paymentMethod = QStringLiteral("Способ оплаты"),
           .paymentId = QStringLiteral("ID платежа"),
           .copy = QStringLiteral("Скопировать"),
           .copied = QStringLiteral("Скопировано"),
           .period = QStringLiteral("период"),
           .applied = QStringLiteral("Применён"),
           .back = QStringLiteral("Назад"),
           .bankCard = QStringLiteral("Банковская карта"),
           .sbp = QStringLiteral("СБП"),
           .unknown = QStringLiteral("Неизвестно")}};

const HistoryTexts& textsFor(bool russian) { return russian ? kHistoryTexts.ru : kHistoryTexts.en; }

// Stands in for a missing time when sorting. The epoch is older than real billing dates, so with
// newest first such an entry sinks below the dated ones.
Instant orEpoch(const std::optional<Instant>& instant) { return instant.value_or(Instant::fromMicros(0)); }

// The calendar day in the device's time zone. 22:30 UTC on 9 May is already 10 May at UTC+3, so
// the same instant can give different dates on different devices.
QDate localDate(Instant instant) {
  return QDateTime::fromMSecsSinceEpoch(instant.millis(), Qt::UTC).toLocalTime().date();
}

// The copy button of a payment id: shows a green check for two seconds after the last copy.
class CopyIdButton final : public QToolButton {
 public:
  // Keeps references to the UI context and the texts, so both must outlive the button; the id is
  // held by value. The closing refresh() gives the button its first icon and tooltip.
  CopyIdButton(const UiContext& ui, const HistoryTexts& texts, QString id, QWidget* parent)
      : QToolButton(parent), ui_(ui), texts_(texts), id_(std::move(id)) {
    setObjectName(QStringLiteral("payment-copy-id"));
    setCursor(Qt::PointingHandCursor);
    connectGuarded(this, &QToolButton::clicked, this, "payment id copy", [this] { copy(); });
    refresh();
  }
  bool isCopied() const { return copied_; }

 private:
  // Copies first, then switches to the check mark and starts the countdown that switches it back.
  // Both the click and the timer change copied_ and then let refresh() redraw from it.
  void copy() {
    copyToClipboard(id_, ui_.haptics);
    copied_ = true;
    // Drops the countdown of an earlier click. Without this, a second click at 1.5 s would lose
    // its check at 2 s instead of 3.5 s.
    timer_.cancel();
    timer_ = ui_.timers.startTimer(SubscriptionPaymentHistoryScreen::kCopiedFor, [this] {
      copied_ = false;
      refresh();
    });
    refresh();
  }
  // Derives the whole look from copied_. The button text is the name of a glyph in the icon font,
  // so a screen reader needs the tooltip wording as its accessible name instead.
  void refresh() {
    setText(copied_ ? QStringLiteral("check") : QStringLiteral("content_copy"));
    setToolTip(copied_ ? texts_.copied : texts_.copy);
    setAccessibleName(toolTip());
    setStyleSheet(QStringLiteral("QToolButton { font-family: 'Material Icons'; font-size: 18px; color: %1; "
                                 "background: transparent; border: none; padding: 2px; }")
                      .arg(copied_ ? kPaidGreen.name() : QStringLiteral("#94A3B8")));
  }

  const UiContext& ui_;
  const HistoryTexts& texts_;
  QString id_;
  bool copied_ = false;
  TimerHandle timer_;
};

// The background is the text colour at 16% opacity, so one colour argument styles the whole badge.
QLabel* badge(const QString& text, const QColor& color, QWidget* parent) {
  QColor tint = color;
  tint.setAlphaF(0.16);
  auto* label = plainLabel(text, parent);
  label->setObjectName(QStringLiteral("history-badge"));
  // HexArgb keeps the alpha of the tint; the default form of QColor::name() would drop it and
  // paint a solid background.
  label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 2px 10px; "
                                      "font-size: 12px; font-weight: 600;")
                           .arg(color.name(), tint.name(QColor::HexArgb)));
  return label;
}

// The frame every card shares: icon, title, subtitle, badge, divider, then label/value rows.
QWidget* entryFrame(const QString& name, const QString& icon, const QColor& accent, const QString& title,
                    const QString& subtitle, QLabel* trailingBadge, QVBoxLayout** rowsOut) {
  // Created without a parent: the caller puts the card into a layout, which then gives it one.
  auto* card = new QWidget;
  card->setObjectName(name);
  card->setAttribute(Qt::WA_StyledBackground);
  // The rule is bound to the object name so that the border and rounding stay on the card. A bare
  // declaration would be inherited by the labels inside it.
  card->setStyleSheet(QStringLiteral("QWidget#%1 { background: rgba(15,23,42,0.9); border: 1px solid "
                                     "rgba(255,255,255,0.07); border-radius: 18px; }")
                          .arg(name));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(16, 14, 16, 14);
  col->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(12);
  QColor tint = accent;
  tint.setAlphaF(0.16);
  auto* iconLabel = makeIconLabel(icon, accent, 22, card);
  iconLabel->setFixedSize(40, 40);
  // setStyleSheet replaces the whole sheet, so the new rules are appended to what makeIconLabel
  // had set.
  iconLabel->setStyleSheet(iconLabel->styleSheet() +
                           QStringLiteral(" background: %1; border-radius: 12px;").arg(tint.name(QColor::HexArgb)));
  head->addWidget(iconLabel, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* titleLabel = makeTextLabel(title, QStringLiteral("white"), 15, 700, true, card);
  titleLabel->setObjectName(QStringLiteral("history-entry-title"));
  // Caps the title at two lines plus 4 px of slack: a line spacing of 18 gives 40 px. Longer
  // titles are cut rather than stretching the card.
  titleLabel->setMaximumHeight(QFontMetrics(titleLabel->font()).lineSpacing() * 2 + 4);
  titles->addWidget(titleLabel);
  auto* sub = makeTextLabel(subtitle, QStringLiteral("#94A3B8"), 13, 400, true, card);
  sub->setObjectName(QStringLiteral("history-entry-subtitle"));
  titles->addWidget(sub);
  head->addLayout(titles, 1);
  // A null badge means the card has none. A given one arrives without a parent and is taken over
  // by the card here.
  if (trailingBadge) {
    trailingBadge->setParent(card);
    head->addWidget(trailingBadge, 0, Qt::AlignTop);
  }
  col->addLayout(head);
  auto* divider = new QWidget(card);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.07);"));
  col->addWidget(divider);
  // Joined to the card's layout before it is handed out through rowsOut, so the card owns it and
  // whatever the caller adds later ends up inside the card.
  auto* rows = new QVBoxLayout;
  rows->setSpacing(8);
  col->addLayout(rows);
  *rowsOut = rows;
  return card;
}

// Both labels start without a parent. Adding the row to a layout that already sits in a card
// reparents them to that card, so `rows` should come from entryFrame. The value wraps in the
// remaining width while the label stays at the top.
void metaRow(QVBoxLayout* rows, const QString& label, const QString& value, const QString& name) {
  auto* row = new QHBoxLayout;
  auto* l = makeTextLabel(label, QStringLiteral("#94A3B8"), 13);
  l->setFixedWidth(kLabelColumn);
  row->addWidget(l, 0, Qt::AlignTop);
  auto* v = makeTextLabel(value, QStringLiteral("white"), 13, 500, true);
  v->setObjectName(name);
  row->addWidget(v, 1);
  rows->addLayout(row);
}

}  // namespace

namespace payment_history {

// Reduces both sources to sort keys plus a kind and an index. The index refers to the input
// vectors in their given order, so the result is meaningful only together with those same vectors.
std::vector<Entry> entries(const std::vector<MobileSubscriptionPayment>& payments,
                           const std::vector<AccessGrantEntry>& grants) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < payments.size(); ++i) {
    const auto& p = payments[i];
    // A payment without a period start sorts by the time it was paid, and by the epoch if that is
    // missing too. The payment time is also the last tie-breaker.
    out.push_back({Entry::Kind::payment, i, orEpoch(p.periodStartsAt ? p.periodStartsAt : p.paidAt),
                   orEpoch(p.periodEndsAt), orEpoch(p.paidAt)});
  }
  for (std::size_t i = 0; i < grants.size(); ++i) {
    const auto& g = grants[i];
    out.push_back({Entry::Kind::grant, i, g.start, orEpoch(g.end), orEpoch(g.appliedAt)});
  }
  // Stable: equal keys keep payments first, each in input order.
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    // Descending on each key. Two entries starting on 1 May, one ending on 31 May and one on 8
    // May, come out with the 31 May one first; the event time counts only if the ends match as
    // well.
    if (a.start != b.start) return a.start > b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.event > b.event;
  });
  return out;
}

QString paymentMethodLabel(const MobileSubscriptionPayment& payment, bool russian) {
  const auto& t = textsFor(russian);
  // Spaces and letter case are ignored. A missing type becomes an empty string, which matches none
  // of the names below and falls through to the provider.
  const QString type = payment.paymentMethodType ? text::trim(*payment.paymentMethodType).toLower() : QString();
  if (type == u"bank_card") return t.bankCard;
  if (type == u"sbp") return t.sbp;
  // Several spellings lead to the same brand name, which is not translated.
  if (type == u"sberbank" || type == u"sber_pay" || type == u"sberpay") return QStringLiteral("SberPay");
  if (type == u"yoo_money" || type == u"yoomoney") return QStringLiteral("YooMoney");
  // An unrecognised type shows the provider's own name, trimmed but with its case kept. "Unknown"
  // is left for a provider that is missing or blank.
  const QString provider = payment.provider ? text::trim(*payment.provider) : QString();
  return provider.isEmpty() ? t.unknown : provider;
}

std::optional<QString> formatAmount(const MobileSubscriptionPayment& payment, bool russian) {
  if (payment.amountMinor <= 0) return std::nullopt;
  // 49900 is a whole amount and gets no fraction digits; 49950 leaves a remainder of 50 and gets
  // two.
  const int decimals = payment.amountMinor % 100 == 0 ? 0 : 2;
  return formatMinorAmount(payment.amountMinor, payment.currency, russian, decimals);
}

std::optional<std::int64_t> resolveDurationDays(const MobileSubscriptionPayment& payment) {
  if (!payment.periodStartsAt || !payment.periodEndsAt) return std::nullopt;
  // Counts date changes, not blocks of 24 hours: 10 May 23:00 to 11 May 01:00 local time is one
  // day. Clock changes within the period therefore do not shift the result.
  const qint64 days = localDate(*payment.periodStartsAt).daysTo(localDate(*payment.periodEndsAt));
  if (days >= 1) return days;
  // Reached when both ends fall on the same local date or the end lies before the start. 09:00 to
  // 18:00 on one day counts as 1; equal or reversed times give no duration.
  if (*payment.periodEndsAt > *payment.periodStartsAt) return 1;
  return std::nullopt;
}

// Used as the card's title. A payment whose duration cannot be worked out gets the general word
// for a period, so the title is not left blank.
QString paymentPeriodTitle(const MobileSubscriptionPayment& payment, const AppLocalizations& l10n) {
  const auto days = resolveDurationDays(payment);
  if (days && *days >= 1) return CommonUtils::formatPeriodLabel(l10n, *days);
  return textsFor(l10n.isRussian()).period;
}

QString paymentKind(const MobileSubscriptionPayment& payment, bool russian) {
  // An exact, case-sensitive match; a reason other than "initial" is labelled as a renewal.
  return payment.billingReason == QLatin1String("initial") ? textsFor(russian).initial : textsFor(russian).renewal;
}

bool showSupportButton(const std::optional<MobilePaidSubscription>& current,
                       const std::vector<MobileSubscriptionPayment>& payments) {
  // The order of the tests matters: front() on an empty vector is undefined. It looks at the first
  // payment as passed in, not at the first card after sorting, so the caller's order decides the
  // answer.
  return current && !payments.empty() && payments.front().subscriptionId == current->id;
}

}  // namespace payment_history

// Copies the localizations, so the caller's object may go away, but keeps `ui` by reference, so
// that one must outlive the screen. Payments and grants are needed only while the constructor
// runs; the cards take what they show from them.
SubscriptionPaymentHistoryScreen::SubscriptionPaymentHistoryScreen(
    const UiContext& ui, const AppLocalizations& l10n, std::optional<MobilePaidSubscription> currentSubscription,
    std::vector<MobileSubscriptionPayment> payments, std::vector<AccessGrantEntry> grants,
    OpenSupportChat openSupportChat, QWidget* parent)
    : QWidget(parent), ui_(ui), l10n_(copyLocalizations(l10n)), openSupportChat_(std::move(openSupportChat)) {
  setObjectName(QStringLiteral("subscription-payment-history-screen"));
  const auto& t = textsFor(l10n.isRussian());
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 8, 8, 0);
  auto* bar = new QHBoxLayout;
  auto* back = new QToolButton(this);
  back->setObjectName(QStringLiteral("payment-history-back"));
  back->setText(QStringLiteral("arrow_back"));
  back->setAccessibleName(t.back);
  back->setStyleSheet(QStringLiteral("QToolButton { font-family: 'Material Icons'; font-size: 24px; color: white; "
                                     "background: transparent; border: none; padding: 6px; }"));
  connectGuarded(back, &QToolButton::clicked, this, "back clicked", [this] {
    // Closes this page without a result. With no navigator around the widget the click does
    // nothing.
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
  });
  bar->addWidget(back);
  auto* title = makeTextLabel(t.title, QStringLiteral("white"), 19, 700, false, this);
  title->setObjectName(QStringLiteral("payment-history-title"));
  bar->addWidget(title, 1);
  // Needs both a callback to call and a latest payment that belongs to the current subscription.
  // openSupport() relies on this test, as it calls the callback without checking it again.
  if (openSupportChat_ && payment_history::showSupportButton(currentSubscription, payments)) {
    auto* support = new QToolButton(this);
    support->setObjectName(QStringLiteral("payment-history-support"));
    support->setText(QStringLiteral("support_agent"));
    support->setToolTip(t.support);
    support->setAccessibleName(t.support);
    support->setStyleSheet(back->styleSheet());
    connectGuarded(support, &QToolButton::clicked, this, "support clicked",
                   [this] { lifetime_.spawn(openSupport(), "payment history support"); });
    bar->addWidget(support);
  }
  col->addLayout(bar);
  // Created hidden even when there is no support button. Its message is fixed here, while the link
  // is filled in by openSupport() once an attempt has ended without a chat.
  chatLink_ = new LinkCopyPanel(ui_.haptics, l10n.isRussian(), this);
  chatLink_->setObjectName(QStringLiteral("payment-history-chat-link"));
  chatLink_->setMessage(kSupportDiagnosticsTexts.of(l10n).chatNotOpened);
  chatLink_->hide();
  col->addWidget(chatLink_);

  const auto list = payment_history::entries(payments, grants);
  if (list.empty()) {
    // With no cards to show, the message takes the remaining height and the scroll area is not
    // built at all.
    auto* empty = makeTextLabel(t.empty, QStringLiteral("#94A3B8"), 15, 400, true, this);
    empty->setObjectName(QStringLiteral("payment-history-empty"));
    empty->setAlignment(Qt::AlignCenter);
    col->addWidget(empty, 1);
    return;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("payment-history-list"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Clears the viewport and the content widget as well as the scroll area itself; otherwise they
  // could cover the gradient that paintEvent draws.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* content = new QWidget;
  auto* cards = new QVBoxLayout(content);
  cards->setContentsMargins(12, 8, 12, 16);
  cards->setSpacing(12);
  for (const auto& entry : list) {
    // The kind tells which vector the index belongs to; mixing them up would show the wrong record
    // or read past the end.
    cards->addWidget(entry.kind == payment_history::Entry::Kind::payment ? paymentCard(payments[entry.index])
                                                                          : grantCard(grants[entry.index]));
  }
  // Takes up the spare height, so a short list stays at the top with cards of natural size.
  cards->addStretch();
  scroll->setWidget(content);
  col->addWidget(scroll, 1);
}

// Hides the panel left by an earlier attempt, waits for the callback, and shows the panel again
// only if the chat did not open.
ScopedTask<void> SubscriptionPaymentHistoryScreen::openSupport() {
  chatLink_->hide();
  SupportChatOpening opening;
  // Covers the call as well as the await, since the callback may throw before it returns a task.
  // Exceptions not derived from std::exception pass through.
  try {
    auto pending = openSupportChat_();
    opening = co_await std::move(pending);
  } catch (const std::exception& error) {
    // No link could be built: the message alone.
    AppLogger::warning("Support chat link not built", {{"error_type", typeid(error).name()}});
    opening = SupportChatOpening{};
  }
  if (opening.opened) co_return;
  chatLink_->setUrl(opening.link);
  chatLink_->show();
}

// Collects the labels from the payment_history helpers, lets entryFrame build the common part,
// then fills the rows it hands back.
QWidget* SubscriptionPaymentHistoryScreen::paymentCard(const MobileSubscriptionPayment& payment) {
  const bool ru = l10n_->isRussian();
  const auto& t = textsFor(ru);
  QStringList subtitle;
  // Joined from a list so that a missing amount leaves no stray separator: "Renewal" alone rather
  // than " · Renewal".
  if (const auto amount = payment_history::formatAmount(payment, ru)) subtitle << *amount;
  subtitle << payment_history::paymentKind(payment, ru);
  // Status is compared without regard to spaces or case. Other statuses get no badge, not a badge
  // with different wording.
  QLabel* paid = payment.status.trimmed().toLower() == u"paid" ? badge(t.paid, kPaidGreen, nullptr) : nullptr;
  QVBoxLayout* rows = nullptr;
  QWidget* card = entryFrame(QStringLiteral("payment-card"), QStringLiteral("credit_card"), kPaymentAccent,
                             payment_history::paymentPeriodTitle(payment, *l10n_),
                             subtitle.join(QStringLiteral(" · ")), paid, &rows);
  metaRow(rows, t.paymentDate, formatLocalDateTime(payment.paidAt), QStringLiteral("payment-date"));
  metaRow(rows, t.accessPeriod, formatAccessPeriod(payment.periodStartsAt, payment.periodEndsAt, false, ru),
          QStringLiteral("payment-period"));
  metaRow(rows, t.paymentMethod, payment_history::paymentMethodLabel(payment, ru), QStringLiteral("payment-method"));
  // The id gets a line of its own below its label and copy button, so a long one can wrap over the
  // full card width. The button holds the id itself, so wrapping does not affect what is copied.
  auto* idRow = new QHBoxLayout;
  idRow->addWidget(makeTextLabel(t.paymentId, QStringLiteral("#94A3B8"), 13), 1);
  idRow->addWidget(new CopyIdButton(ui_, t, payment.paymentId, card));
  rows->addLayout(idRow);
  auto* id = makeTextLabel(payment.paymentId, QStringLiteral("white"), 13, 500, true, card);
  id->setObjectName(QStringLiteral("payment-id"));
  id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  rows->addWidget(id);
  return card;
}

// The labels and the status colour come ready-made in the grant. A missing source shows as a dash,
// while a missing applied date drops its row.
QWidget* SubscriptionPaymentHistoryScreen::grantCard(const AccessGrantEntry& grant) {
  const auto& t = textsFor(l10n_->isRussian());
  QVBoxLayout* rows = nullptr;
  QWidget* card = entryFrame(QStringLiteral("grant-card"), QStringLiteral("card_giftcard"), kGrantAccent, grant.title,
                             grant.sourceLabel.value_or(QStringLiteral("—")),
                             badge(grant.statusLabel, grant.statusColor, nullptr), &rows);
  metaRow(rows, t.accessPeriod, grant.periodLabel, QStringLiteral("grant-period"));
  if (grant.appliedLabel) metaRow(rows, t.applied, *grant.appliedLabel, QStringLiteral("grant-applied"));
  return card;
}

void SubscriptionPaymentHistoryScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Built from the current height on each paint, so the gradient spans the page after a resize.
  QLinearGradient bg(0, 0, 0, height());
  bg.setColorAt(0, QColor(0x02, 0x06, 0x17));
  bg.setColorAt(1, BrandPalette::surface());
  p.fillRect(rect(), bg);
}

// Escape does the same as the back button. Other keys go to the base class, which lets them travel
// on to the parent.
void SubscriptionPaymentHistoryScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (auto* nav = Navigator::of(this)) nav->popFrom(this);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
