/*
 * Drives the TV app from start-up through pairing to the home screen, and runs the VPN switch and
 * sign-out there. A stored token leads straight to loading the home data; without one a pairing
 * code is created and a timer polls until it is approved, after which the same load runs. Route,
 * section, error and busy flag are shared state, and the changed signal tells the view to read
 * them again. Coroutines catch failures, finish their own bookkeeping and only then show or
 * rethrow them.
 */
#include "feature/tv/tv_root_controller.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/async/scoped_request.h"
#include "common/async/task.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "common/utils/split_tunneling_utils.h"
#include "data/model/local_vpn_settings.h"
#include "data/repository/auth_repository.h"
#include "data/repository/managed_server_repository.h"
#include "data/repository/subscription_repository.h"
#include "feature/vpn/vpn_start_sequence.h"
#include "feature/server/servers/controller/servers_controller.h"
#include "feature/tv/tv_texts.h"
#include "feature/vpn/vpn_scope.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>

namespace tovrin {

using model::Server;
using model::VpnState;

namespace {

// Awaits a started request; the first failure of several is kept for after all have ended.
template <class T>
ScopedTask<std::optional<T>> settle(LifetimeScope& scope, Future<T> future, std::exception_ptr* failure) {
  // The request is already running, so awaiting several of these in turn does not serialise the
  // work.
  try {
    co_return co_await future;
  } catch (...) {
    // "First" follows the order of awaiting, not of time: in loadHome() a failed profile request
    // hides a failed access request even if the latter failed sooner.
    if (!*failure) *failure = std::current_exception();
  }
  co_return std::nullopt;
}
// Built outside the coroutine: g++ 12 cannot put this aggregate's default initialisers in a frame.
model::LocalVpnSettings defaultTvSettings() { return model::LocalVpnSettings{}; }
}  // namespace

TvRootController::TvRootController(TvRootDeps deps, QObject* parent) : QObject(parent), deps_(deps) {
  connectGuarded(&deps_.vpn, &VpnScope::vpnChanged, this, "vpn vpnChanged", &TvRootController::changed);
  // The listener captures this, so its id is kept for the destructor to remove it; the server list
  // would otherwise call into a destroyed object.
  serversListener_ = deps_.servers.addListener([this] { emit changed(); });
}

TvRootController::~TvRootController() {
  lifetime_.end();
  deps_.servers.removeListener(serversListener_);
}

const TvTexts& TvRootController::texts() const { return kTvTexts.of(deps_.localization.localizations()); }

// Rethrows the stored exception to get at its text, then moves to the error route. Anything not
// derived from std::exception has no message to read and gets a fixed one.
void TvRootController::showError(const std::exception_ptr& error) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown error");
  }
  AppLogger::warning("TV start-up failed", {{"error", text.toStdString()}});
  error_ = text;
  route_ = TvRoute::error;
  emit changed();
}

// Can be run again to retry: it first cancels the pairing timer and clears the old error, so no
// poll from an earlier attempt starts during the new one.
ScopedTask<void> TvRootController::bootstrap() {
  timer_.cancel();
  route_ = TvRoute::loading;
  error_.reset();
  emit changed();
  std::exception_ptr error;
  try {
    const std::optional<QString> token = co_await deps_.readToken();
    // An empty stored token counts as signed out.
    if (token && !token->isEmpty()) {
      co_await loadHome();
    } else {
      co_await createPairing();
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) showError(error);
}

// Handles its own failures, so the catch in bootstrap() does not see them.
ScopedTask<void> TvRootController::createPairing() {
  std::exception_ptr error;
  try {
    DevicePairingQr pairing = co_await deps_.pairing.createDevicePairing(std::chrono::seconds(0));
    pairing_ = std::move(pairing);
    route_ = TvRoute::pairing;
    error_.reset();
    emit changed();
    startTimer();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) showError(error);
}

// Cancelling first keeps a single timer running, and the reset counter gives a new code a full
// interval before its first poll.
void TvRootController::startTimer() {
  timer_.cancel();
  ticks_ = 0;
  timer_ = deps_.timers.startPeriodic(kTickPeriod, [this] { onTick(); });
}

void TvRootController::onTick() {
  emit ticked();
  ++ticks_;
  // Each tick refreshes the countdown, but only every kTicksPerPoll-th asks the server: if that
  // were 3, ticks 3, 6 and 9 would poll.
  if (ticks_ % kTicksPerPoll == 0) lifetime_.spawn(pollPairing(), "TV pairing status");
}

bool TvRootController::pairingExpired(const DevicePairingQr& pairing) const {
  // A code without an expiry time is polled for as long as the timer runs.
  if (!pairing.expiresAt) return false;
  return *pairing.expiresAt <= deps_.clock.now();
}

QString TvRootController::pairingRemaining(const DevicePairingQr& pairing) const {
  using std::chrono::duration_cast;
  std::int64_t seconds = kMaxCountdown.count();
  if (pairing.expiresAt) {
    const auto left = duration_cast<std::chrono::seconds>(*pairing.expiresAt - deps_.clock.now()).count();
    // Clamped so that a code past its expiry shows 00:00 instead of a negative time. With 125
    // seconds left and a maximum above that, the result is 02:05.
    seconds = std::clamp<std::int64_t>(left, 0, kMaxCountdown.count());
  }
  return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

ScopedTask<void> TvRootController::pollPairing() {
  // A slow reply can outlast the polling interval, so a tick during a running poll is dropped.
  if (pollInFlight_ || !pairing_ || pairingExpired(*pairing_)) co_return;
  pollInFlight_ = true;
  // Copied because pairing_ may be replaced while the request is awaited.
  const QString token = pairing_->token;
  std::exception_ptr error;
  try {
    std::optional<kelvo::MobileSessionCredentials> credentials =
        co_await deps_.pairing.checkDevicePairingSessionApproved(token);
    if (credentials) {
      // Stopped before the session is applied, so no further poll asks about a code that is
      // already approved.
      timer_.cancel();
      co_await deps_.auth.applyAuthorizedSession(std::move(*credentials));
      co_await loadHome();
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) showError(error);
  // Cleared last, after the home load too, so that no second poll can overlap with signing in.
  pollInFlight_ = false;
}

ScopedTask<void> TvRootController::loadHome() {
  // The three requests run at once; any failure fails the load once all have ended.
  Future<AuthProfile> profileRequest = toFuture(deps_.auth.syncProfileFromMe());
  Future<MobileAccess> accessRequest = toFuture(deps_.subscription.refreshAccess());
  Future<std::vector<AuthDevice>> devicesRequest = toFuture(deps_.auth.getDevices());
  std::exception_ptr failure;
  std::optional<AuthProfile> profile = co_await settle(lifetime_, profileRequest, &failure);
  std::optional<MobileAccess> access = co_await settle(lifetime_, accessRequest, &failure);
  std::optional<std::vector<AuthDevice>> devices = co_await settle(lifetime_, devicesRequest, &failure);
  // Past this line all three optionals hold a value, which the dereferences below rely on. The
  // members are not touched before it, so a failed load leaves the earlier profile and access in
  // place.
  if (failure) std::rethrow_exception(failure);
  try {
    // A failed catalog sync is only logged: the home screen still opens, and the server list is
    // fetched either way.
    co_await deps_.managed.syncFromApi();
  } catch (const std::exception& e) {
    AppLogger::info("TV catalog sync failed", {{"error", e.what()}});
  }
  deps_.servers.fetchServers();
  profile_ = std::move(*profile);
  access_ = std::move(*access);
  currentDevice_.reset();
  for (const AuthDevice& device : *devices) {
    if (device.isCurrent) {
      currentDevice_ = device;
      break;
    }
  }
  route_ = TvRoute::home;
  section_ = TvSection::home;
  error_.reset();
  emit changed();
}

void TvRootController::setSection(TvSection section) {
  if (section_ == section) return;
  section_ = section;
  emit changed();
}

// Returns true only when it used the key press, to go from the profile back to home; otherwise the
// caller has to handle Back.
bool TvRootController::handleBack() {
  if (route_ != TvRoute::home || section_ != TvSection::profile) return false;
  setSection(TvSection::home);
  return true;
}

// ---- companion ----

VpnState TvRootController::vpnState() const { return deps_.vpn.state(); }

// Anything but disconnected counts as active, so a tunnel still connecting does too.
bool TvRootController::tunnelActive() const { return vpnState() != VpnState::disconnected; }

const QList<Server>& TvRootController::servers() const { return deps_.servers.state().servers; }

// Picks in order: the server of the active connection, the user's selection, the first in the
// list. An active connection whose server is not in the list falls through to the selection.
std::optional<Server> TvRootController::chosenServer() const {
  const QList<Server>& list = servers();
  if (tunnelActive()) {
    if (auto active = model::serverOfConnection(list, deps_.vpn.snapshot())) return active;
  }
  if (const Server* selected = deps_.servers.state().selectedServer()) return *selected;
  if (!list.isEmpty()) return list.first();
  return std::nullopt;
}

std::optional<QString> TvRootController::activeServerName() const {
  if (!tunnelActive()) return std::nullopt;
  const QString name = text::trim(deps_.vpn.snapshot().serverName.value_or(QString()));
  if (name.isEmpty()) return std::nullopt;
  return name;
}

// Stops the VPN in any state but disconnected, otherwise starts the given server. With neither a
// tunnel nor a server it returns without touching the busy flag.
ScopedTask<void> TvRootController::toggleVpn(std::optional<Server> server) {
  if (vpnBusy_) co_return;
  VpnScope& vpn = deps_.vpn;
  std::exception_ptr error;
  if (vpn.state() != VpnState::disconnected) {
    vpnBusy_ = true;
    emit changed();
    try {
      co_await vpn.stop();
    } catch (...) {
      error = std::current_exception();
    }
  } else if (server) {
    vpnBusy_ = true;
    emit changed();
    try {
      // The TV starts with the default device settings, never the stored ones.
      const model::LocalVpnSettings defaults = defaultTvSettings();
      VpnStartRequest request{.server = *server,
                              .catalog = servers(),
                              .settings = defaults,
                              .readSettings = {},
                              // For the start sequence's own checks between its steps.
                              .stillWanted = aliveCheck(lifetime_)};
      co_await startVpn(vpn, deps_.endpointAddresses, std::move(request));
    } catch (...) {
      error = std::current_exception();
    }
  } else {
    co_return;
  }
  // Reached after failure as well as success, so an error cannot leave the switch locked.
  vpnBusy_ = false;
  emit changed();
  // Passed on to the guarded caller, which logs it; the screen shows nothing.
  if (error) std::rethrow_exception(error);
}

void TvRootController::chooseServer(std::int64_t id) { deps_.servers.selectServer(id); }

ScopedTask<void> TvRootController::logout() {
  route_ = TvRoute::loading;
  emit changed();
  if (deps_.vpn.state() != VpnState::disconnected) {
    bool stopped = true;
    try {
      co_await deps_.vpn.stop();
    } catch (const std::exception& e) {
      stopped = false;
      AppLogger::warning("TV sign-out kept the session: the tunnel did not stop", {{"error", e.what()}});
    }
    if (!stopped) {
      // Signing out under a running tunnel would leave it up for nobody: keep the session.
      route_ = TvRoute::home;
      emit changed();
      co_return;
    }
  }
  // Reached only with the tunnel down, either from the start or after a confirmed stop.
  co_await deps_.auth.logout();
  emit signedOut();
}

QString TvRootController::statusLabel(VpnState state) const {
  const TvTexts& t = texts();
  switch (state) {
    case VpnState::connected:
      return t.connected;
    case VpnState::disconnected:
      return t.disconnected;
    default:
      return t.connecting;
  }
}

QString TvRootController::accountText() const {
  const QString name = text::trim(profile_.displayName.value_or(QString()));
  return name.isEmpty() ? texts().user : name;
}

QString TvRootController::accessText() const {
  const TvTexts& t = texts();
  // Checked before the end date, so lifetime access without one is not reported as no access.
  if (access_ && access_->durationDays && *access_->durationDays >= kLifetimeAccessDays) return t.lifetime;
  if (!access_ || !access_->endsAt) return t.noAccess;
  // Converted to local time before the date is taken: an end at 23:30 UTC falls on the next day
  // for a viewer at UTC+3.
  const QDate date = QDateTime::fromMSecsSinceEpoch(access_->endsAt->millis(), Qt::UTC).toLocalTime().date();
  // The "yMMMd" skeleton: abbreviated month, day and year in the language's order.
  if (deps_.localization.localizations().isRussian()) {
    return QLocale(QLocale::Russian).toString(date, QStringLiteral("d MMM yyyy 'г.'"));
  }
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("MMM d, yyyy"));
}

QString TvRootController::deviceText() const {
  if (currentDevice_) {
    // Tried from the friendliest name to the plain model; blank values are skipped, and the
    // generic text is used when none is left.
    for (const std::optional<QString>& value :
         {currentDevice_->marketingName, currentDevice_->marketingModel, currentDevice_->model}) {
      const QString text = text::trim(value.value_or(QString()));
      if (!text.isEmpty()) return text;
    }
  }
  return texts().thisTv;
}

}  // namespace tovrin
