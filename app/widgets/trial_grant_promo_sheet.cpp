#include "widgets/trial_grant_promo_sheet.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>

#include "common/async/connect_guarded.h"
#include "common/l10n/localized_texts.h"
#include "widgets/navigator.h"
#include "widgets/sheet_parts.h"

namespace tovrin {

namespace {

constexpr int kMaxWidth = 480;

struct TrialTexts {
  QString chip;
  QString headlineBefore;
  QString headlineAfter;
  QString body;
  QString button;
  QString close;
};

const LocalizedTexts<TrialTexts> kTrialTexts{
    .en = {.chip = QStringLiteral("Free trial"),
           .headlineBefore = QStringLiteral("Unlimited VPN is available until "),
           .headlineAfter = QStringLiteral("."),
           .body = QStringLiteral("Upgrade now to keep VPN unlimited every day."),
           .button = QStringLiteral("Get unlimited access"),
           .close = QStringLiteral("Close")},
    .ru = {.chip = QStringLiteral("Пробный доступ"),
           .headlineBefore = QStringLiteral("Безлимитный VPN до "),
           .headlineAfter = QStringLiteral("."),
           .body = QStringLiteral("Оформите безлимит сейчас — и пользуйтесь VPN без ограничений каждый день."),
           .button = QStringLiteral("Получить безлимит"),
           .close = QStringLiteral("Закрыть")}};

QLabel* text(const QString& value, const QString& style, QWidget* parent, const char* name) {
  auto* label = new QLabel(value, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setStyleSheet(style);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

TrialGrantFacts TrialGrantFacts::from(const MobileAccess& access, std::int64_t fallbackDailyLimitMinutes) {
  const TrialAccessDuration duration = resolveTrialAccessDuration(access);
  TrialGrantFacts facts;
  facts.trialDays = duration.baseDays;
  facts.bonusDays = duration.totalDays - duration.baseDays;
  const std::int64_t quota = access.trafficQuota ? access.trafficQuota->dailyLimitMinutes : 0;
  if (quota >= 1) {
    facts.dailyMinutes = quota;
  } else if (fallbackDailyLimitMinutes >= 1) {
    facts.dailyMinutes = fallbackDailyLimitMinutes;
  }
  return facts;
}

QString formatTrialEnd(const std::optional<Instant>& endsAt, const AppLocalizations& l10n) {
  if (!endsAt) return QStringLiteral("-");
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(endsAt->millis(), Qt::UTC).toLocalTime();
  const QLocale locale(l10n.isRussian() ? QLocale::Russian : QLocale::English);
  return locale.toString(local.date(), QStringLiteral("d MMMM"));
}

TrialGrantPromoSheet::TrialGrantPromoSheet(const AppLocalizations& l10n, const MobileAccess& access,
                                           std::int64_t fallbackDailyLimitMinutes, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("trial-grant-promo-sheet"));
  setMaximumWidth(kMaxWidth);
  const TrialTexts& t = kTrialTexts.of(l10n);
  const TrialGrantFacts facts = TrialGrantFacts::from(access, fallbackDailyLimitMinutes);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 4, 24, 28);
  col->setSpacing(12);
  auto* top = new QHBoxLayout;
  top->addStretch();
  auto* close = new SheetCloseButton(t.close, this);
  close->setObjectName(QStringLiteral("trial-grant-close"));
  connectGuarded(close, &QAbstractButton::clicked, this, "close clicked",
                 [this] { finish(TrialGrantPromoAction::dismiss); });
  top->addWidget(close);
  col->addLayout(top);

  auto* chip = text(t.chip,
                    QStringLiteral("color: #38BDF8; background: rgba(56,189,248,0.14); border-radius: 12px; "
                                   "padding: 4px 12px; font-size: 13px; font-weight: 600;"),
                    this, "trial-grant-chip");
  chip->setWordWrap(false);
  col->addWidget(chip, 0, Qt::AlignHCenter);
  col->addWidget(text(t.headlineBefore + formatTrialEnd(access.endsAt, l10n) + t.headlineAfter,
                      QStringLiteral("color: white; font-size: 22px; font-weight: 700;"), this, "trial-grant-headline"));
  if (facts.trialDays > 0) {
    const QString line = facts.bonusDays >= 1 ? l10n.trialPromoBaseWithReferralBonus(facts.trialDays, facts.bonusDays)
                                              : l10n.trialPromoBaseDays(facts.trialDays);
    col->addWidget(text(line, QStringLiteral("color: #CBD5E1; font-size: 15px;"), this, "trial-grant-days"));
  }
  if (facts.dailyMinutes > 0) {
    col->addWidget(text(l10n.trialPromoLimitBody(facts.dailyMinutes), QStringLiteral("color: #CBD5E1; font-size: 15px;"),
                        this, "trial-grant-limit"));
  }
  col->addWidget(text(t.body, QStringLiteral("color: #94A3B8; font-size: 14px;"), this, "trial-grant-body"));
  auto* button = new QPushButton(QStringLiteral("✦  ") + t.button, this);
  button->setObjectName(QStringLiteral("trial-grant-get-unlimited"));
  button->setProperty("variant", QStringLiteral("gradient"));
  button->setAccessibleName(t.button);
  button->setMinimumHeight(52);
  button->setDefault(true);
  connectGuarded(button, &QPushButton::clicked, this, "trial promo choice",
                 [this] { finish(TrialGrantPromoAction::getUnlimited); });
  col->addWidget(button);
  setTabOrder(button, close);
}

void TrialGrantPromoSheet::finish(TrialGrantPromoAction action) {
  if (auto* nav = Navigator::of(this)) nav->popFrom(this, std::any(action));
}

void TrialGrantPromoSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    finish(TrialGrantPromoAction::dismiss);
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    finish(TrialGrantPromoAction::getUnlimited);
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin
