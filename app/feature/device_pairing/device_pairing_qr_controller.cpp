#include "feature/device_pairing/device_pairing_qr_controller.h"

#include "common/async/guarded.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/repository/auth_repository.h"
#include "data/repository/device_pairing_repository_impl.h"
#include "feature/device_pairing/device_pairing_texts.h"

#include <QPointer>

namespace tovrin {
namespace {

const DevicePairingQrTexts& texts(bool russian) { return russian ? kDevicePairingQrTexts.ru : kDevicePairingQrTexts.en; }

// Once the session is stored the device is signed in: the profile read that follows is the same
// follow-up as on the other sign-in roads, and a failure of it is caught up by the next screen
// that reads the profile.
QCoro::Task<void> readProfileAfterSignIn(AuthRepository& auth) {
  bool read = true;
  try {
    co_await auth.syncProfileFromMe();
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) AppLogger::warning("Profile read after QR sign-in failed");
}

// Makes an approved pairing's session this device's, with its follow-ups; throws what failed.
// All of it runs to its end when the screen has gone meanwhile: the approval is used up either
// way, and after a failed commit the next load makes a new pairing instead of reusing the
// cached one.
QCoro::Task<void> commitSession(AuthRepository& auth, DevicePairingRepository& repository,
                                              kelvo::MobileSessionCredentials credentials) {
  std::exception_ptr failure;
  try {
    co_await auth.applyAuthorizedSession(std::move(credentials));
    co_await readProfileAfterSignIn(auth);
    co_await auth.schedulePushPermissionPromptAfterLogin();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  QString code;
  try {
    std::rethrow_exception(failure);
  } catch (const MobileApiException& e) {
    code = e.code();
  } catch (...) {
  }
  AppLogger::warning("Device pairing QR approved session commit failed", {{"code", code.toStdString()}});
  try {
    co_await repository.discardCachedDevicePairing();
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

}  // namespace

DevicePairingQrController::DevicePairingQrController(Dependencies deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

// The timers go with their handles; a load or poll still on its way ends with the scope.
DevicePairingQrController::~DevicePairingQrController() = default;

void DevicePairingQrController::start() { lifetime_.spawn(loadPairing(), "device pairing QR load"); }

void DevicePairingQrController::retry() { lifetime_.spawn(loadPairing(), "device pairing QR load"); }

void DevicePairingQrController::copyShortCode() {
  if (!state_.shortCode) return;
  deps_.copyCode(*state_.shortCode);
  emit snackRequested(texts(deps_.isRussian()).codeCopied, AppSnackKind::success);
}

void DevicePairingQrController::shareLink() {
  if (!state_.pairing || !state_.pairing->linkUrl) return;
  lifetime_.spawn(shareLinkTask(*state_.pairing->linkUrl), "device pairing share link");
}

void DevicePairingQrController::stop() {
  stopped_ = true;
  pollTimer_.cancel();
  refreshTimer_.cancel();
}

void DevicePairingQrController::setState(DevicePairingQrState state) {
  state_ = std::move(state);
  emit changed();
}

ScopedTask<void> DevicePairingQrController::loadPairing(std::chrono::seconds minLifetime, bool silent) {
  if (stopped_) co_return;
  if (currentLoad_ && !currentLoad_->isReady()) {
    // One load at a time: later callers wait for the running one.
    const Future<void> running = *currentLoad_;
    co_await running;
    co_return;
  }
  const bool extending = minLifetime > std::chrono::seconds(0);
  const Instant now = deps_.clock.now();
  if (backoffEnd_ && now < *backoffEnd_) {
    if (!extending) {
      if (silent) {
        scheduleRefresh((*backoffEnd_ - now) + kExpiryMargin);
      } else {
        emit snackRequested(texts(deps_.isRussian()).backoff, AppSnackKind::error);
      }
    }
    co_return;
  }
  Completer<void> done;
  currentLoad_ = done.future();
  co_await runLoad(minLifetime, silent, done);
}

ScopedTask<void> DevicePairingQrController::runLoad(std::chrono::seconds minLifetime, bool silent,
                                                    Completer<void> done) {
  const bool extending = minLifetime > std::chrono::seconds(0);
  pollTimer_.cancel();
  AppLogger::info("Device pairing QR screen starts session creation", {{"silent", silent}});
  if (!silent) {
    DevicePairingQrState next = state_;
    next.loading = true;
    next.error.reset();
    setState(std::move(next));
  }
  DevicePairingRepository& repository = deps_.pairing;
  std::optional<DevicePairingQr> pairing;
  std::exception_ptr failure;
  try {
    pairing = co_await repository.createDevicePairing(minLifetime);
  } catch (...) {
    failure = std::current_exception();
  }

  std::optional<QString> message;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const MobileApiException& e) {
      AppLogger::warning("Device pairing QR session creation failed",
                         {{"code", e.code().toStdString()},
                          {"status_code", e.statusCode() ? Json(*e.statusCode()) : Json(nullptr)}});
      message = localizeMobileApiError(deps_.isRussian(), e);
      if (DevicePairingRepositoryImpl::isRateLimitError(e)) backoffEnd_ = deps_.clock.now() + kRateLimitBackoff;
    } catch (...) {
      AppLogger::error("Device pairing QR session creation crashed", LogError(failure));
      message = texts(deps_.isRussian()).genericFailure;
    }
  }
  if (stopped_) {
    done.complete();
    co_return;
  }

  if (pairing) {
    DevicePairingQrState next;
    next.pairing = pairing;
    next.shortCode = pairing->shortCode;
    next.loading = false;
    setState(std::move(next));
    scheduleExpiryRefresh(pairing->expiresAt);
    AppLogger::info("Device pairing QR screen received session",
                    {{"has_short_code", pairing->shortCode.has_value()},
                     {"payload_length", pairing->qrPayload.size()},
                     {"expires_at_present", pairing->expiresAt.has_value()}});
    startPolling();
  } else if (extending) {
    // A failed extension keeps the shown pairing.
    startPolling();
  } else {
    DevicePairingQrState next = state_;
    next.loading = false;
    next.error = message;
    setState(std::move(next));
  }
  done.complete();
}

void DevicePairingQrController::startPolling() {
  pollTimer_.cancel();
  pollTimer_ = deps_.timers.startPeriodic(
      kPollInterval, lifetime_.whileAlive([this] { lifetime_.spawn(pollForApproval(), "device pairing poll"); }));
}

ScopedTask<void> DevicePairingQrController::pollForApproval() {
  if (stopped_ || pollInFlight_ || state_.loading || !state_.pairing) co_return;
  pollInFlight_ = true;
  const QString token = state_.pairing->token;
  DevicePairingRepository& repository = deps_.pairing;
  std::optional<kelvo::MobileSessionCredentials> credentials;
  try {
    credentials = co_await repository.checkDevicePairingSessionApproved(token);
  } catch (...) {
    // Network trouble, an expired or rejected pairing: the next tick tries again.
  }
  if (credentials && !stopped_) {
    pollTimer_.cancel();
    co_await commitApproved(std::move(*credentials));
  }
  pollInFlight_ = false;
}

ScopedTask<void> DevicePairingQrController::commitApproved(kelvo::MobileSessionCredentials credentials) {
  std::exception_ptr failure;
  try {
    co_await commitSession(deps_.auth, deps_.pairing, std::move(credentials));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    emit approved();
    co_return;
  }
  // The approval is used up: the QR must not stay on screen as if it still worked. The error card
  // stays until "Try again"; no refresh replaces it.
  refreshTimer_.cancel();
  const bool russian = deps_.isRussian();
  const std::optional<QString> message = localizeFailure(russian, failure, texts(russian).genericFailure);
  DevicePairingQrState next = state_;
  next.loading = false;
  next.error = message;
  setState(std::move(next));
}

void DevicePairingQrController::scheduleExpiryRefresh(std::optional<Instant> expiry) {
  if (!expiry) {
    refreshTimer_.cancel();
    return;
  }
  const Instant now = deps_.clock.now();
  scheduleRefresh(*expiry > now ? (*expiry - now) + kExpiryMargin
                                : std::chrono::duration_cast<std::chrono::microseconds>(kExpiredRefreshDelay));
}

void DevicePairingQrController::scheduleRefresh(std::chrono::microseconds delay) {
  refreshTimer_.cancel();
  refreshTimer_ = deps_.timers.startTimer(delay, lifetime_.whileAlive([this] {
    lifetime_.spawn(loadPairing(std::chrono::seconds(0), true), "device pairing QR refresh");
  }));
}

ScopedTask<void> DevicePairingQrController::shareLinkTask(QString link) {
  const std::optional<Instant> expiry = state_.pairing ? state_.pairing->expiresAt : std::nullopt;
  if (expiry && *expiry - deps_.clock.now() < kShareMinLifetime) {
    co_await loadPairing(kShareMinLifetime, true);
    if (stopped_) co_return;
    if (state_.pairing && state_.pairing->linkUrl) {
      const QString fresh = text::trim(*state_.pairing->linkUrl);
      if (!fresh.isEmpty()) link = fresh;
    }
  }
  const auto& t = texts(deps_.isRussian());
  if (deps_.shareText(t.sharePrefix + link)) emit snackRequested(t.linkCopied, AppSnackKind::success);
}

}  // namespace tovrin
