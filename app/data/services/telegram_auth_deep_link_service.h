#pragma once

#include <QUrl>

#include <cstddef>
#include <deque>
#include <optional>

#include "common/async/broadcast.h"

namespace tovrin {

// Hands the Telegram sign-in links that come back into the client to the sign-in page that
// waits for them: a pending queue plus a broadcast. One per process, owned by the root.
//
// Anyone can open a link, so a link is taken only while a sign-in started here waits for one,
// only with the exact host "telegram-auth", and at most kMaxPendingLinks wait at a time.
class TelegramAuthDeepLinkService {
 public:
  static constexpr std::size_t kMaxPendingLinks = 8;
  static constexpr char kHost[] = "telegram-auth";

  // Held by a sign-in page while its session waits for the link; released on destruction.
  class WaitingScope {
   public:
    WaitingScope() = default;
    explicit WaitingScope(TelegramAuthDeepLinkService& service) : service_(&service) { ++service.waiting_; }
    WaitingScope(WaitingScope&& other) noexcept : service_(std::exchange(other.service_, nullptr)) {}
    WaitingScope& operator=(WaitingScope&& other) noexcept {
      if (this != &other) {
        release();
        service_ = std::exchange(other.service_, nullptr);
      }
      return *this;
    }
    WaitingScope(const WaitingScope&) = delete;
    WaitingScope& operator=(const WaitingScope&) = delete;
    ~WaitingScope() { release(); }
    void release();
    bool isActive() const { return service_ != nullptr; }

   private:
    TelegramAuthDeepLinkService* service_ = nullptr;
  };

  // Queues and broadcasts the link when a sign-in waits and the host matches; the oldest
  // pending link gives way when the queue is full. False when the link was refused.
  bool emitLink(const QUrl& link);
  Broadcast<QUrl>& stream() { return stream_; }
  // Removes and gives the oldest pending link.
  std::optional<QUrl> consumePending();
  // Removes the first pending link equal to `link`.
  void markHandled(const QUrl& link);

  WaitingScope beginWaiting() { return WaitingScope(*this); }
  bool isWaiting() const { return waiting_ > 0; }
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  int waiting_ = 0;
  std::deque<QUrl> pending_;
  Broadcast<QUrl> stream_;
};

}  // namespace tovrin
