#pragma once

#include "common/theme/app_snack_style.h"
#include "common/time/clock.h"
#include "data/repository/device_pairing_repository.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>
#ifndef Q_MOC_RUN
#include "common/async/future.h"
#include "common/async/lifetime_scope.h"
#include <qcoro/qcorotask.h>
#endif

namespace tovrin {

class AuthRepository;

// What the pairing screen shows; the first matching row wins: a spinner while `loading`, the
// error card while `error` is set, the error card with the generic text without a pairing, else
// the pairing.
struct DevicePairingQrState {
  std::optional<DevicePairingQr> pairing;
  std::optional<QString> shortCode;
  bool loading = true;
  std::optional<QString> error;
};

// This device offering itself for pairing: loads a pairing session, polls for its approval,
// refreshes it when it expires and backs off after a rate-limit answer. Emits `approved` once the
// issued session is this device's session.
class DevicePairingQrController final : public QObject {
  Q_OBJECT
 public:
  static constexpr auto kPollInterval = std::chrono::seconds(3);
  // After the expiry, so the cached session is no longer reused.
  static constexpr auto kExpiryMargin = std::chrono::seconds(1);
  // For a pairing whose expiry has already passed.
  static constexpr auto kExpiredRefreshDelay = std::chrono::seconds(30);
  static constexpr auto kRateLimitBackoff = std::chrono::seconds(30);
  // A shared link must stay usable while it travels to the other device.
  static constexpr auto kShareMinLifetime = std::chrono::seconds(480);

  struct Dependencies {
    DevicePairingRepository& pairing;
    AuthRepository& auth;
    const Clock& clock;
    Timers& timers;
    std::function<bool()> isRussian;
    // Copies the shared text with the copy feedback; true when it was copied.
    std::function<bool(const QString&)> shareText;
    // Copies the short code with the copy feedback.
    std::function<void(const QString&)> copyCode;
  };

  explicit DevicePairingQrController(Dependencies deps, QObject* parent = nullptr);
  ~DevicePairingQrController() override;

  LifetimeScope& lifetimeScope() { return lifetime_; }

  const DevicePairingQrState& state() const { return state_; }
  bool isPolling() const { return pollTimer_.isActive(); }
  bool hasRefreshScheduled() const { return refreshTimer_.isActive(); }

  // The first load; called once the screen is shown.
  void start();
  // "Try again" of the error card.
  void retry();
  void copyShortCode();
  void shareLink();
  // The screen is closing: both timers stop, and work still on its way changes nothing.
  void stop();

 signals:
  void changed();
  void snackRequested(const QString& text, AppSnackKind kind);
  // The pairing was approved and its session committed.
  void approved();

 private:
#ifndef Q_MOC_RUN
  ScopedTask<void> loadPairing(std::chrono::seconds minLifetime = std::chrono::seconds(0), bool silent = false);
  ScopedTask<void> runLoad(std::chrono::seconds minLifetime, bool silent, Completer<void> done);
  ScopedTask<void> pollForApproval();
  ScopedTask<void> commitApproved(kelvo::MobileSessionCredentials credentials);
  ScopedTask<void> shareLinkTask(QString link);
#endif
  void startPolling();
  void scheduleExpiryRefresh(std::optional<Instant> expiry);
  void scheduleRefresh(std::chrono::microseconds delay);
  void setState(DevicePairingQrState state);

  Dependencies deps_;
  DevicePairingQrState state_;
  bool stopped_ = false;
  bool pollInFlight_ = false;
  std::optional<Instant> backoffEnd_;
#ifndef Q_MOC_RUN
  std::optional<Future<void>> currentLoad_;
#endif
  TimerHandle pollTimer_;
  TimerHandle refreshTimer_;
  // Last: ends the controller's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
