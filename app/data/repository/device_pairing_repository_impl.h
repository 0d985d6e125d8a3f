#pragma once

#include <cstdint>
#include <optional>

#include "common/time/clock.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/device_pairing_repository.h"
#include "data/services/device_identity_service.h"

namespace tovrin {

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

  QCoro::Task<DevicePairingQr> createDevicePairing(std::chrono::seconds minLifetime) override;
  QCoro::Task<void> discardCachedDevicePairing() override;
  QCoro::Task<std::optional<kelvo::MobileSessionCredentials>> checkDevicePairingSessionApproved(
      QString pairingToken) override;
  QCoro::Task<void> approveDevicePairing(QString pairingToken) override;
  QCoro::Task<void> approveDevicePairingByCode(QString shortCode) override;
  QCoro::Task<QString> pairDevice(QString pairingToken) override;
  QCoro::Task<bool> tryPairDeferredDevice(DeferredPairingConfirmation confirm) override;

  // A 429 answer, or one of the backend's rate-limit codes.
  static bool isRateLimitError(const MobileApiException& error);

 private:
  QCoro::Task<std::optional<DevicePairingQr>> readCachedDevicePairing(bool authenticated,
                                                                     std::chrono::seconds minLifetime);
  QCoro::Task<void> writeCachedDevicePairing(DevicePairingQr pairing, bool authenticated);
  QCoro::Task<std::optional<Instant>> readCreateBlockedUntil();
  QCoro::Task<void> writeCreateBlockedUntil();
  QCoro::Task<kelvo::DevicePairingCreateData> requestPairing(bool authenticated);
  QCoro::Task<DeviceIdentity> resolveDeviceIdentityForPairing();
  QCoro::Task<bool> hasStoredToken();

  DevicePairingRepositoryDependencies deps_;
};

}  // namespace tovrin
