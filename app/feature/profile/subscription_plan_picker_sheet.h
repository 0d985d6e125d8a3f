#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

#include "data/repository/billing_records.h"
#include "common/l10n/app_localizations.h"
#include "widgets/ui_context.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace tovrin {

class AppLocalizations;
struct PurchaseTexts;

// The picker's choices, kept apart from the widgets so the rules can be read and tested alone.
namespace plan_picker {

// The plan with the largest real discount (compare-at above price and a positive percent);
// the earlier one on a tie; none without such a plan.
std::optional<QString> bestPlanId(const std::vector<MobilePaidPlan>& plans);
// The configured default when a plan has it, else the best discount, else the first plan.
std::optional<QString> resolveDefaultPlanId(const std::vector<MobilePaidPlan>& plans,
                                            const std::optional<QString>& defaultPlanId);
// The given title trimmed; the fixed default when blank or none.
QString resolveTitle(const std::optional<QString>& title);
// Lightness moved by `amount`, saturation by |amount| × 0.08, both within 0..1; alpha kept.
QColor shiftColor(const QColor& color, double amount);
// The sheet's height limit for a screen height: 88 % of it, within 0..720.
int heightLimit(int screenHeight);
bool isCompact(int heightLimit);
// The price per month of a plan of 60 days or more ("304,40 ₽ в месяц"); none for shorter plans.
std::optional<QString> perMonthLine(const MobilePaidPlan& plan, bool russian, const PurchaseTexts& texts);
// The struck-through compare-at price of a discounted plan shorter than 60 days; none otherwise.
std::optional<QString> compareAtLine(const MobilePaidPlan& plan, bool russian);
// "-20%" for a real discount; none otherwise.
std::optional<QString> discountBadge(const MobilePaidPlan& plan);
// "Subscribe for 1 299 ₽ per month".
QString buyLabel(const MobilePaidPlan& plan, const AppLocalizations& l10n);

}  // namespace plan_picker

// One plan: selection mark, period and badge, name, price and the per-month or old price.
class PlanCard final : public QAbstractButton {
  Q_OBJECT
 public:
  PlanCard(const MobilePaidPlan& plan, const AppLocalizations& l10n, bool compact, QWidget* parent = nullptr);
  const MobilePaidPlan& plan() const { return plan_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  MobilePaidPlan plan_;
  QString period_;
  QString price_;
  std::optional<QString> badge_;
  std::optional<QString> secondLine_;
  bool struck_ = false;
  bool compact_ = false;
};

// The content of the picker: header with the advantages, the plan cards, the buy area. Closes
// its route with the chosen MobilePaidPlan, or with nothing by the close button or Esc.
class SubscriptionPlanPickerSheet final : public QWidget {
  Q_OBJECT
 public:
  SubscriptionPlanPickerSheet(const UiContext& ui, const AppLocalizations& l10n, std::vector<MobilePaidPlan> plans,
                              std::vector<MobilePaidPlanAdvantage> advantages, std::optional<QString> defaultPlanId,
                              std::optional<QString> title, int heightLimit, QWidget* parent = nullptr);

  const std::optional<QString>& selectedPlanId() const { return selectedId_; }
  std::optional<MobilePaidPlan> selectedPlan() const;
  void select(const QString& planId);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buy();
  void refresh();

  const UiContext& ui_;
  std::unique_ptr<const AppLocalizations> ownL10n_;
  const AppLocalizations& l10n_;
  std::vector<MobilePaidPlan> plans_;
  std::optional<QString> selectedId_;
  std::vector<PlanCard*> cards_;
  QPushButton* buy_ = nullptr;
  QWidget* buyArea_ = nullptr;
};

// Loads the plans and the configured default, then shows the picker; a small loading sheet
// meanwhile, a failure sheet with a retry button when the load fails.
class SubscriptionPlanPickerSheetLoader final : public QWidget {
  Q_OBJECT
 public:
#ifndef Q_MOC_RUN
  using PlansLoader = std::function<QCoro::Task<MobilePaidPlansData>()>;
  using DefaultPlanLoader = std::function<QCoro::Task<std::optional<QString>>()>;
#endif

  SubscriptionPlanPickerSheetLoader(const UiContext& ui, const AppLocalizations& l10n, PlansLoader plansLoader,
                                    DefaultPlanLoader defaultPlanLoader, std::optional<QString> title,
                                    int screenHeight, QWidget* parent = nullptr);

  bool isLoading() const { return loading_; }
  const std::optional<QString>& errorMessage() const { return error_; }
  SubscriptionPlanPickerSheet* sheet() const { return sheet_; }
  // Loads both values again (the retry button).
  void reload();
  LifetimeScope& lifetimeScope() { return lifetime_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
#ifndef Q_MOC_RUN
  // A newer load supersedes `attempt`.
  ScopedTask<void> load(Attempt attempt);
#endif
  void showState();
  void close();

  const UiContext& ui_;
  std::unique_ptr<const AppLocalizations> ownL10n_;
  const AppLocalizations& l10n_;
  PlansLoader plansLoader_;
  DefaultPlanLoader defaultPlanLoader_;
  std::optional<QString> title_;
  int heightLimit_;
  bool loading_ = true;
  std::optional<QString> error_;
  MobilePaidPlansData data_;
  std::optional<QString> defaultPlanId_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  QPointer<SubscriptionPlanPickerSheet> sheet_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
