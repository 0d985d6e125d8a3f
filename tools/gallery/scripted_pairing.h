/*
 * Stands in for the pairing backend with fixed answers, so pairing screens can be shown in a
 * chosen state without a network. The chosen answer shapes only the creation of a pairing, while
 * holding delays that and approval by code. Both wait on one gate, so completing it releases them
 * together.
 */
#pragma once

#include "common/async/future.h"
#include "data/remote/mobile_api_exception.h"
#include "data/repository/device_pairing_repository.h"

#include <chrono>

namespace tovrin {

// Answers from a script; with `hold` set, every answer waits until it is released.
class ScriptedPairing final : public DevicePairingRepository {
 public:
  enum class Answer { full, minimal, rateLimited };
  ScriptedPairing(const Clock& clock, Answer answer, bool hold) : answer(answer), hold(hold), clock(&clock) {}

  Answer answer;
  bool hold;
  Completer<void> gate;
  const Clock* clock;

  QCoro::Task<DevicePairingQr> createDevicePairing(std::chrono::seconds) override {
    if (hold) co_await gate.future();
    if (answer == Answer::rateLimited) {
      // Comes after the wait, so a held request fails only once the gate is released.
      throw MobileApiException(QStringLiteral("RATE_LIMITED"), QStringLiteral("slow down"), 429);
    }
    DevicePairingQr qr;
    qr.token = QStringLiteral("gallery-token");
    qr.qrPayload = QStringLiteral("https://pair.example/p/7f3a9c2e41d84b0c");
    // Read after the wait: the ten minutes count from the release, not from the call.
    qr.expiresAt = clock->now() + std::chrono::minutes(10);
    // The minimal answer leaves the short code and link at their defaults.
    if (answer == Answer::full) {
      qr.shortCode = QStringLiteral("482917");
      qr.linkUrl = QStringLiteral("https://pair.example/p/7f3a9c2e41d84b0c");
    }
    co_return qr;
  }
  QCoro::Task<void> discardCachedDevicePairing() override { co_return; }
  QCoro::Task<std::optional<kelvo::MobileSessionCredentials>> checkDevicePairingSessionApproved(QString) override {
    co_return std::nullopt;
  }
  QCoro::Task<void> approveDevicePairing(QString) override { co_return; }
  QCoro::Task<void> approveDevicePairingByCode(QString) override {
    if (hold) co_await gate.future();
  }
  QCoro::Task<QString> pairDevice(QString) override { co_return QString(); }
  QCoro::Task<bool> tryPairDeferredDevice(DeferredPairingConfirmation) override { co_return false; }
};

}  // namespace tovrin
