#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

#include "data/repository/mobile_access.h"

namespace tovrin {

class AppLocalizations;

// How the user left the trial sheet; dragging it away gives no value.
enum class TrialGrantPromoAction { dismiss, getUnlimited };

// What the sheet says about a trial, worked out from the access record.
struct TrialGrantFacts {
  std::int64_t trialDays = 0;
  std::int64_t bonusDays = 0;
  std::int64_t dailyMinutes = 0;

  static TrialGrantFacts from(const MobileAccess& access, std::int64_t fallbackDailyLimitMinutes);
};

// The access end as "d MMMM" in local time in the display language; "-" without an end.
QString formatTrialEnd(const std::optional<Instant>& endsAt, const AppLocalizations& l10n);

// Presents a granted free trial: until when VPN is unlimited, the trial and invite days, the
// daily minutes that follow, and the way to unlimited access. Closes with a TrialGrantPromoAction.
class TrialGrantPromoSheet final : public QWidget {
  Q_OBJECT
 public:
  TrialGrantPromoSheet(const AppLocalizations& l10n, const MobileAccess& access,
                       std::int64_t fallbackDailyLimitMinutes, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void finish(TrialGrantPromoAction action);
};

}  // namespace tovrin
