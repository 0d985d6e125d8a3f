/*
 * Fetches the account's invite data, applies a code, and looks up a code by device traits. The
 * first two go through the session layer, which supplies the token to a request closure, and their
 * answers are mapped by fromApi. The match goes straight to the client without a token. The
 * closures are bound to lifetime_ because the session layer may call one again later.
 */
#include "data/repository/referral_repository.h"

#include <QGuiApplication>
#include <QLocale>
#include <QWindow>

#include <cmath>

#include "common/async/scoped_request.h"
#include "data/remote/mobile_api_client.h"
#include "data/repository/auth_repository.h"

namespace tovrin {

ReferralInfo ReferralInfo::fromApi(const kelvo::ReferralData& data) {
  return {data.code,           data.link, data.plan.rewardDaysReferrer, data.plan.rewardDaysReferred,
          data.redemptionsCount, data.totalDaysEarned};
}

ReferralApplyResult ReferralApplyResult::fromApi(const kelvo::ReferralApplyData& data) {
  return {data.rewardDays, data.referrerName};
}

ReferralFingerprint currentReferralFingerprint() {
  ReferralFingerprint out;
  QString tag = QLocale::system().name();
  // QLocale joins language and country with an underscore, so "de_DE" becomes "de-DE".
  out.language = tag.replace(QLatin1Char('_'), QLatin1Char('-'));
  const auto windows = QGuiApplication::topLevelWindows();
  // The language is already set, so it is returned even when both sizes stay 0.
  if (windows.isEmpty()) return out;
  const QWindow* window = windows.first();
  // Window geometry is already in logical pixels (physical size divided by the pixel ratio).
  out.screenWidth = std::llround(static_cast<double>(window->width()));
  out.screenHeight = std::llround(static_cast<double>(window->height()));
  return out;
}

ScopedTask<ReferralInfo> ReferralRepositoryImpl::getReferralScoped() {
  auto call = scopedRequest(lifetime_, [this](QString token) { return api_.getReferral(std::move(token)); });
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return ReferralInfo::fromApi(data);
}

ScopedTask<ReferralApplyResult> ReferralRepositoryImpl::applyReferralScoped(QString code) {
  // `code` is captured by copy and not moved on, so a repeated call sends the same text.
  auto call =
      scopedRequest(lifetime_, [this, code](QString token) { return api_.applyReferral(std::move(token), code); });
  const auto data = co_await auth_.withAuthorizedRequest(call);
  co_return ReferralApplyResult::fromApi(data);
}

ScopedTask<std::optional<QString>> ReferralRepositoryImpl::matchFingerprintScoped() {
  const ReferralFingerprint fingerprint = fingerprint_();
  kelvo::ReferralMatchRequest request;
  request.screenWidth = fingerprint.screenWidth;
  request.screenHeight = fingerprint.screenHeight;
  request.language = fingerprint.language;
  const auto answer = co_await api_.matchReferralFingerprint(std::move(request));
  co_return answer.code;
}

}  // namespace tovrin
