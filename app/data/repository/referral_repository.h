#pragma once

#include "common/async/lifetime_scope.h"
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace tovrin {

namespace kelvo {
struct ReferralData;
struct ReferralApplyData;
}  // namespace kelvo

// The account's own invite programme.
struct ReferralInfo {
  QString code;
  QString link;
  std::int64_t rewardDaysReferrer = 0;
  std::int64_t rewardDaysReferred = 0;
  std::int64_t redemptionsCount = 0;
  std::int64_t totalDaysEarned = 0;

  static ReferralInfo fromApi(const kelvo::ReferralData& data);
};

struct ReferralApplyResult {
  std::optional<std::int64_t> rewardDays;
  std::optional<QString> referrerName;

  static ReferralApplyResult fromApi(const kelvo::ReferralApplyData& data);
};

// What the service matches an install against: the window's logical size and the locale tag.
struct ReferralFingerprint {
  std::int64_t screenWidth = 0;
  std::int64_t screenHeight = 0;
  QString language;
};
using ReferralFingerprintSource = std::function<ReferralFingerprint()>;

// The application's first window (0 by 0 without one) and the system locale as "ru-RU".
ReferralFingerprint currentReferralFingerprint();

class ReferralRepository {
 public:
  virtual ~ReferralRepository() = default;
  virtual QCoro::Task<ReferralInfo> getReferral() = 0;
  virtual QCoro::Task<ReferralApplyResult> applyReferral(QString code) = 0;
  // The code the service recognises this install by, without authorisation.
  virtual QCoro::Task<std::optional<QString>> matchFingerprint() = 0;
};

class AuthRepository;
class MobileApiClient;

class ReferralRepositoryImpl final : public ReferralRepository {
 public:
  // `api` and `auth` must outlive the repository.
  ReferralRepositoryImpl(MobileApiClient& api, AuthRepository& auth,
                         ReferralFingerprintSource fingerprint = currentReferralFingerprint)
      : api_(api), auth_(auth), fingerprint_(std::move(fingerprint)) {}

  QCoro::Task<ReferralInfo> getReferral() override { return getReferralScoped(); }
  QCoro::Task<ReferralApplyResult> applyReferral(QString code) override { return applyReferralScoped(std::move(code)); }
  QCoro::Task<std::optional<QString>> matchFingerprint() override { return matchFingerprintScoped(); }

 private:
  MobileApiClient& api_;
  AuthRepository& auth_;
  ReferralFingerprintSource fingerprint_;

 public:
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<ReferralInfo> getReferralScoped();
  ScopedTask<ReferralApplyResult> applyReferralScoped(QString code);
  ScopedTask<std::optional<QString>> matchFingerprintScoped();
  LifetimeScope lifetime_;
};

}  // namespace tovrin
