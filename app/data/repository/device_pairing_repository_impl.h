/*
 * Declares a thin coroutine shell around device pairing. The public overrides return plain QCoro
 * tasks, as the interface asks, and hand their arguments straight to private ScopedTask
 * counterparts tied to this object's lifetime scope. Smaller private steps for the cached pairing,
 * the creation cooldown, the request and the device identity are declared alongside them.
 */
#pragma once

#include "common/async/lifetime_scope.h"
#include <cstdint>
#include <optional>

#include "common/time/clock.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/device_pairing_repository.h"
#include "data/services/device_identity_service.h"

namespace tovrin {

// Forward declarations are enough here because only references are held; code that calls into
// these types needs their full headers.
class AuthRepositoryImpl;
class MobileApiClient;
class TokenStorage;

// Every reference must outlive the repository.
struct DevicePairingRepositoryDependencies {
  AuthRepositoryImpl& auth;
  MobileApiClient& api;
  TokenStorage& storage;
  const Clock& clock;
  PairingFingerprintSource fingerprint;
};

// Keeps no state of its own: the cached pairing and the creation cooldown live in TokenStorage,
// the session in the auth repository.
class DevicePairingRepositoryImpl final : public DevicePairingRepository {
 public:
  // How long creation stays refused locally after a rate-limit answer.
  static constexpr auto kCreateCooldown = std::chrono::seconds(900);

  explicit DevicePairingRepositoryImpl(DevicePairingRepositoryDependencies deps);

  QCoro::Task<DevicePairingQr> createDevicePairing(std::chrono::seconds minLifetime) override {
    return createDevicePairingScoped(std::move(minLifetime));
  }
  QCoro::Task<void> discardCachedDevicePairing() override { return discardCachedDevicePairingScoped(); }
  // The token is taken by value and moved on, so the inner coroutine owns it. A reference to the
  // caller's string could dangle after the first suspension.
  QCoro::Task<std::optional<kelvo::MobileSessionCredentials>> checkDevicePairingSessionApproved(QString pairingToken) override {
    return checkDevicePairingSessionApprovedScoped(std::move(pairingToken));
  }
  QCoro::Task<void> approveDevicePairing(QString pairingToken) override {
    return approveDevicePairingScoped(std::move(pairingToken));
  }
  QCoro::Task<void> approveDevicePairingByCode(QString shortCode) override {
    return approveDevicePairingByCodeScoped(std::move(shortCode));
  }
  QCoro::Task<QString> pairDevice(QString pairingToken) override { return pairDeviceScoped(std::move(pairingToken)); }
  QCoro::Task<bool> tryPairDeferredDevice(DeferredPairingConfirmation confirm) override {
    return tryPairDeferredDeviceScoped(std::move(confirm));
  }

  // A 429 answer, or one of the backend's rate-limit codes.
  static bool isRateLimitError(const MobileApiException& error);

 private:
  ScopedTask<std::optional<DevicePairingQr>> readCachedDevicePairing(bool authenticated,
                                                                     std::chrono::seconds minLifetime);
  ScopedTask<void> writeCachedDevicePairing(DevicePairingQr pairing, bool authenticated);
  ScopedTask<std::optional<Instant>> readCreateBlockedUntil();
  ScopedTask<void> writeCreateBlockedUntil();
  ScopedTask<kelvo::DevicePairingCreateData> requestPairing(bool authenticated);
  ScopedTask<DeviceIdentity> resolveDeviceIdentityForPairing();
  ScopedTask<bool> hasStoredToken();

  // Holds references, so copying the struct copies the bindings and not the services, and the
  // repository cannot be assigned.
  DevicePairingRepositoryDependencies deps_;

 public:
  // Hands out a reference to a member, valid only while the repository exists.
  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  // The bodies of the overrides, ending with this object.
  ScopedTask<std::optional<kelvo::MobileSessionCredentials>> checkDevicePairingSessionApprovedScoped(QString pairingToken);
  ScopedTask<DevicePairingQr> createDevicePairingScoped(std::chrono::seconds minLifetime);
  ScopedTask<void> approveDevicePairingScoped(QString pairingToken);
  ScopedTask<void> discardCachedDevicePairingScoped();
  ScopedTask<void> approveDevicePairingByCodeScoped(QString shortCode);
  ScopedTask<QString> pairDeviceScoped(QString pairingToken);
  ScopedTask<bool> tryPairDeferredDeviceScoped(DeferredPairingConfirmation confirm);
  // Declared after deps_ and therefore destroyed before it: members go in reverse order, so the
  // references are still in place while the scope ends. Keep it last.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
