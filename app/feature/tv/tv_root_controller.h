#pragma once

#include "common/controller/controller.h"
#include "common/time/clock.h"
#include "data/model/server.h"
#include "data/model/vpn_connection_snapshot.h"
#include "data/model/vpn_state.h"
#include "data/repository/auth_models.h"
#include "data/repository/device_pairing_repository.h"
#include "data/repository/mobile_access.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

namespace tovrin {

class AuthRepository;
class LocalizationScope;
class ManagedServerRepository;
class ServerEndpointAddressResolver;
class ServersController;
class SubscriptionRepository;
class VpnScope;
struct TvTexts;

struct TvRootDeps {
  // The stored access token (TokenStorage::readToken).
  std::function<QCoro::Task<std::optional<QString>>()> readToken;
  AuthRepository& auth;
  DevicePairingRepository& pairing;
  SubscriptionRepository& subscription;
  ManagedServerRepository& managed;
  ServersController& servers;
  VpnScope& vpn;
  ServerEndpointAddressResolver& endpointAddresses;
  const LocalizationScope& localization;
  Clock& clock;
  Timers& timers;
};

// The view on the TV screen.
enum class TvRoute {
  loading,  // a centred progress indicator while the start-up decides or the account loads
  pairing,  // QR code, short code and countdown; status requests every 2 s until approved
  home,     // the companion view: the VPN or the profile section
  error,    // what failed and "Try again", which starts over
};
enum class TvSection { home, profile };

// The whole application on a television: pairs the TV with a signed-in phone, loads the
// account, then runs the companion view. Its coroutines end with it (its lifetime scope);
// `pollInFlight` keeps status requests from overlapping and `vpnBusy` guards the VPN toggle.
class TvRootController final : public QObject {
  Q_OBJECT
 public:
  static constexpr auto kTickPeriod = std::chrono::seconds(1);
  // A status request goes out every second tick.
  static constexpr int kTicksPerPoll = 2;
  // The countdown never shows more than this.
  static constexpr auto kMaxCountdown = std::chrono::seconds(300);
  static constexpr std::int64_t kLifetimeAccessDays = 36500;

  explicit TvRootController(TvRootDeps deps, QObject* parent = nullptr);
  ~TvRootController() override;

  TvRoute route() const { return route_; }
  TvSection section() const { return section_; }
  const std::optional<DevicePairingQr>& pairing() const { return pairing_; }
  bool pollInFlight() const { return pollInFlight_; }
  bool vpnBusy() const { return vpnBusy_; }
  const std::optional<QString>& error() const { return error_; }
  const AuthProfile& profile() const { return profile_; }
  const std::optional<MobileAccess>& access() const { return access_; }
  const std::optional<AuthDevice>& currentDevice() const { return currentDevice_; }
  bool timerActive() const { return timer_.isActive(); }
  LifetimeScope& lifetimeScope() { return lifetime_; }

  ScopedTask<void> bootstrap();
  ScopedTask<void> createPairing();
  ScopedTask<void> pollPairing();
  ScopedTask<void> loadHome();
  bool pairingExpired(const DevicePairingQr& pairing) const;
  QString pairingRemaining(const DevicePairingQr& pairing) const;

  void setSection(TvSection section);
  // The back key: true when it was used (the profile section returns to the VPN section).
  bool handleBack();

  // Companion view.
  model::VpnState vpnState() const;
  bool tunnelActive() const;
  const QList<model::Server>& servers() const;
  std::optional<model::Server> chosenServer() const;
  // The connection's server name while the tunnel is active, trimmed; none otherwise.
  std::optional<QString> activeServerName() const;
  ScopedTask<void> toggleVpn(std::optional<model::Server> server);
  void chooseServer(std::int64_t id);
  ScopedTask<void> logout();

  QString statusLabel(model::VpnState state) const;
  QString accountText() const;
  QString accessText() const;
  QString deviceText() const;
  const TvTexts& texts() const;

 signals:
  void changed();
  // Only the countdown moved.
  void ticked();
  // The session ended; the screen starts over with a fresh state.
  void signedOut();

 private:
  void showError(const std::exception_ptr& error);
  void startTimer();
  void onTick();

  TvRootDeps deps_;
  ListenerId serversListener_ = 0;
  TvRoute route_ = TvRoute::loading;
  TvSection section_ = TvSection::home;
  std::optional<DevicePairingQr> pairing_;
  TimerHandle timer_;
  int ticks_ = 0;
  bool pollInFlight_ = false;
  bool vpnBusy_ = false;
  std::optional<QString> error_;
  AuthProfile profile_;
  std::optional<MobileAccess> access_;
  std::optional<AuthDevice> currentDevice_;
  // Last: ends the controller's coroutines before any member they use goes.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
