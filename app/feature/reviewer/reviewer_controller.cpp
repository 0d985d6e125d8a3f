/*
 * Keeps the imported configurations and drives the VPN for one of them at a time. A link is parsed
 * into an entry with an in-memory server; a toggle stops the running tunnel if there is one and,
 * for another entry, starts that entry's server. `activeIndex_` says which row the tunnel's state
 * belongs to, so it is read together with the VPN's state and has to follow removals. Views redraw
 * on `changed`, and failures reach them as snack requests, not as exceptions.
 */
#include "feature/reviewer/reviewer_controller.h"

#include "common/async/connect_guarded.h"
#include "common/async/guarded.h"
#include "common/errors/format_exception.h"
#include "common/l10n/localization_scope.h"
#include "data/repository/settings_repository.h"
#include "feature/vpn/vpn_start_sequence.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_texts.h"
#include "feature/vpn_home/widgets/server_link_dialog.h"

namespace tovrin {

using model::Server;
using model::VpnState;

ReviewerController::ReviewerController(ReviewerDeps deps, QObject* parent) : QObject(parent), deps_(deps) {
  // The VPN's changes are passed on as `changed`, so a view needs one signal for both the list and
  // the connection.
  connectGuarded(&deps_.vpn, &VpnScope::vpnChanged, this, "vpn vpnChanged", &ReviewerController::changed);
}

ReviewerController::~ReviewerController() = default;

const ReviewerTexts& ReviewerController::texts() const { return kReviewerTexts.of(deps_.localization.localizations()); }

model::VpnState ReviewerController::vpnState() const { return deps_.vpn.state(); }

bool ReviewerController::isActive(int index) const {
  // The index alone is not enough: it is also set by addLink, which connects nothing.
  return activeIndex_ == index && deps_.vpn.state() != VpnState::disconnected;
}

Server ReviewerController::reviewerServer(std::int64_t id, const vpn_home::ParsedEndpointConfig& parsed) {
  const ServerValues& v = parsed.server;
  return Server{.id = id,
                .name = parsed.name,
                .ipAddress = v.ipAddress,
                .domain = v.domain,
                .username = v.username,
                .password = v.password,
                .vpnProtocol = v.vpnProtocol,
                .dnsServers = v.dnsServers,
                .routingProfile = model::RoutingProfile::defaultProfile()};
}

void ReviewerController::addLink(const QString& link) {
  try {
    const auto parsed = parser_.tryParse(link);
    // Thrown into the catch below, so an unrecognised link and a parser exception end in the same
    // snack bar.
    if (!parsed) throw FormatException("Expected zq:// deep link");
    // Counted only after a successful parse and never lowered: the first entries get ids -1 and
    // -2, and one added after a removal gets -3.
    ++addedCount_;
    entries_.append(ReviewerEntry{link, reviewerServer(-addedCount_, *parsed)});
    // Selects the first row when none is selected; no connection is started.
    if (!activeIndex_) activeIndex_ = 0;
    emit changed();
  } catch (...) {
    emit snackRequested(serverLinkFailureText(kServerLinkTexts.of(deps_.localization.localizations()),
                                              std::current_exception()),
                        AppSnackKind::error);
  }
}

void ReviewerController::setBusy(bool busy) {
  // An unchanged flag emits nothing, which spares the views a redraw.
  if (busy_ == busy) return;
  busy_ = busy;
  emit changed();
}

void ReviewerController::showFailure(const std::exception_ptr& error) {
  // An error that this text function recognises is shown as information with its own wording; the
  // others get the general failure message.
  if (const std::optional<QString> inTheWay =
          vpnInTheWayText(kVpnHomeTexts.of(deps_.localization.localizations()), error)) {
    emit snackRequested(*inTheWay, AppSnackKind::info);
    return;
  }
  emit snackRequested(deps_.localization.localizations().homeActionFailed(), AppSnackKind::error);
}

ScopedTask<void> ReviewerController::toggleConnectionFor(int index) {
  if (busy_ || index < 0 || index >= entries_.size()) co_return;
  // Current until the controller goes: `busy_` lets one toggle run at a time.
  const Attempt attempt = lifetime_.beginAttempt();
  VpnScope& vpn = deps_.vpn;
  const bool tunnelWasActive = vpn.state() != VpnState::disconnected;
  const std::optional<int> previous = activeIndex_;
  // A copy, because addLink is not held back by `busy_` and may grow the list during the waits
  // below.
  const Server server = entries_[index].server;
  setBusy(true);
  std::exception_ptr error;
  try {
    // A second press on the running entry only disconnects it. With the tunnel down, the same
    // entry takes the other branch and connects.
    if (tunnelWasActive && previous == index) {
      co_await vpn.stop();
      activeIndex_.reset();
      emit changed();
    } else {
      // Ends the connection of another entry first.
      if (tunnelWasActive) co_await vpn.stop();
      // Set before the start, so the connecting states already show on this entry's card.
      activeIndex_ = index;
      emit changed();
      SettingsRepository* settings = &deps_.settings;
      // The entry's own server only: the reviewer's configurations are not the catalog.
      VpnStartRequest request{.server = server,
                              .catalog = {},
                              .settings = std::nullopt,
                              .readSettings = [settings] { return settings->getLocalVpnSettings(); },
                              .stillWanted = [attempt] { return attempt.isCurrent(); }};
      const bool started = co_await startVpn(vpn, deps_.endpointAddresses, std::move(request));
      if (!started) co_return;
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) showFailure(error);
  setBusy(false);
}

ScopedTask<void> ReviewerController::removeConnectionAt(int index) {
  if (busy_ || index < 0 || index >= entries_.size()) co_return;
  VpnScope& vpn = deps_.vpn;
  // Taken before the index is adjusted: it decides below whether the removed entry owned the
  // tunnel.
  const std::optional<int> previous = activeIndex_;
  entries_.removeAt(index);
  // Keeps the index on the same entry: with 2 active, removing 0 makes it 1, and removing 3 leaves
  // it at 2.
  if (activeIndex_ == index) {
    activeIndex_.reset();
  } else if (activeIndex_ && *activeIndex_ > index) {
    --*activeIndex_;
  }
  // The entry leaves the list before the wait for the tunnel to stop.
  emit changed();
  if (previous != index || vpn.state() == VpnState::disconnected) co_return;
  setBusy(true);
  bool failed = false;
  try {
    co_await vpn.stop();
  } catch (...) {
    failed = true;
  }
  if (failed) emit snackRequested(deps_.localization.localizations().homeActionFailed(), AppSnackKind::error);
  setBusy(false);
}

QString ReviewerController::cardStatus(int index, VpnState state) const {
  // The tunnel's state belongs to the active entry; the other rows read as disconnected even while
  // it runs.
  if (activeIndex_ != index) return texts().disconnected;
  return statusByState(state);
}

QString ReviewerController::statusByState(VpnState state) const {
  const ReviewerTexts& t = texts();
  // There is no default case, so a compiler can warn about a state added later; the return below
  // covers values outside the enumeration.
  switch (state) {
    case VpnState::connected:
      return t.connected;
    case VpnState::connecting:
      return t.connecting;
    case VpnState::disconnected:
      return t.disconnected;
    case VpnState::waitingForRecovery:
      return t.waitingForRecovery;
    case VpnState::recovering:
      return t.recovering;
    case VpnState::waitingForNetwork:
      return t.waitingForNetwork;
  }
  return t.disconnected;
}

}  // namespace tovrin
