#pragma once

#include <QSize>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

#include "common/json/json.h"
#include "common/time/instant.h"
#include "kelvo/models/pairing_models.h"
#include "kelvo/models/session_models.h"

namespace tovrin {

// One pairing session as this device shows it (QR code, short code, link). The token, the
// payload and the code are secrets of the pairing: this type has no text form on purpose.
struct DevicePairingQr {
  QString token;
  QString qrPayload;
  std::optional<QString> shortCode;
  std::optional<Instant> expiresAt;
  // Never empty: an empty link is kept as absent.
  std::optional<QString> linkUrl;

  // Token, payload and code as received; the expiry parsed leniently; the link trimmed.
  static DevicePairingQr fromCreateData(const kelvo::DevicePairingCreateData& data);
  // "token", "qr_payload", "short_code", "expires_at", "link_url" in this order.
  Json toJson() const;
  // Nothing for a blank token or payload; throws std::invalid_argument for a member of the
  // wrong JSON type.
  static std::optional<DevicePairingQr> fromJson(const Json& json);
};

// What the backend matched a fresh installation by; shown to the user before the installation
// joins the matched account.
struct DeferredPairingOffer {
  int screenWidth = 0;
  int screenHeight = 0;
  QString language;
};

// Asks the user whether this installation may join the account the backend matched to it (a
// match by window size and language only, so it may be someone else's). True: join.
using DeferredPairingConfirmation = std::function<QCoro::Task<bool>(DeferredPairingOffer offer)>;

// Where the coarse fingerprint of the deferred match comes from.
struct PairingFingerprintSource {
  // The application window's logical size; 0 x 0 without a window.
  std::function<QSize()> windowLogicalSize;
  // The current locale as a BCP 47 tag with region ("ru-RU").
  std::function<QString()> language;
};

// The main window's size and the system locale.
PairingFingerprintSource systemPairingFingerprint();
// The logical size of a window of `physical` pixels at `devicePixelRatio`, each side rounded
// half away from zero; 0 x 0 when the ratio is not positive.
QSize logicalWindowSize(QSize physical, double devicePixelRatio);

// Device pairing: a device shows a pairing session, a signed-in device of the account approves
// it, and the new device receives a session; or a signed-in device sends its pairing link to
// another device, which joins by opening it.
class DevicePairingRepository {
 public:
  virtual ~DevicePairingRepository() = default;

  // A pairing session valid for at least `minLifetime` more: the cached one when it fits and
  // was made in the same signed-in state, else a new one. After a rate-limit answer, creation
  // fails at once ("HTTP_429") for a cooldown that survives restarts.
  virtual QCoro::Task<DevicePairingQr> createDevicePairing(std::chrono::seconds minLifetime) = 0;
  // Forgets the cached pairing session, so the next creation makes a new one (after its approval
  // was used up).
  virtual QCoro::Task<void> discardCachedDevicePairing() = 0;
  // The session credentials once the pairing was approved; nothing while it waits.
  virtual QCoro::Task<std::optional<kelvo::MobileSessionCredentials>> checkDevicePairingSessionApproved(
      QString pairingToken) = 0;
  // Approvals made as the signed-in account; nothing local changes.
  virtual QCoro::Task<void> approveDevicePairing(QString pairingToken) = 0;
  virtual QCoro::Task<void> approveDevicePairingByCode(QString shortCode) = 0;
  // Joins the account behind a pairing link; the new session replaces the current one. Gives
  // its access token. Fails with "SESSION_CHANGED" when another sign-in or a sign-out happened
  // while the answer was on its way.
  virtual QCoro::Task<QString> pairDevice(QString pairingToken) = 0;
  // For an installation without a session: asks the backend for a pending pairing matching this
  // window and language and, only when `confirm` agrees, joins it. True when the device was
  // paired.
  virtual QCoro::Task<bool> tryPairDeferredDevice(DeferredPairingConfirmation confirm) = 0;
};

}  // namespace tovrin
