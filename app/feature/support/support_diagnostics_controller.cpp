/*
 * Takes a support check from the button press to a delivered report: the VPN is paused, the
 * network probed, the findings submitted, the VPN brought back, and a verdict shown under a
 * cooldown. The screen draws from state_, and the coroutines and callbacks that alter it emit
 * changed(); the const methods near the end turn it into texts, tones and button looks. The
 * coroutines run under lifetime_, and step callbacks are also gated by the run's Attempt. Delivery
 * can move on after the submit, so results pass through currentDelivery() at the end of a run and
 * on each announced update. Report memory is reached through remember(), which turns a storage
 * failure into a log line.
 */
#include "feature/support/support_diagnostics_controller.h"

#include "common/async/guarded.h"
#include "common/async/task.h"
#include "common/l10n/localization_scope.h"
#include "common/logging/app_logger.h"
#include "common/text/text.h"
#include "data/remote/localize_mobile_api_error.h"
#include "data/services/diagnostics/diagnostic_sanitizer.h"
#include "data/services/server_endpoint_parser.h"
#include "data/services/support/support_link_builder.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>

namespace tovrin {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Bounds the fallback capture in captureOrEmpty(). The submit waits for that capture and the VPN
// stays paused until the submit is over, so a capture that hangs would hold up both.
constexpr auto kNetworkCaptureLimit = std::chrono::seconds(2);
const QString kSeparator = QStringLiteral(" · ");

std::size_t succeededCount(const std::vector<ProbeResult>& list) {
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const ProbeResult& r) { return r.succeeded(); }));
}

// Three of three is ok, one of three partial, none of three failed. An empty list is failed too,
// so a caller for whom "nothing was probed" is no failure must test for that first, as the servers
// step does.
SupportHealth healthOf(const std::vector<ProbeResult>& list) {
  const std::size_t ok = succeededCount(list);
  if (list.empty() || ok == 0) return SupportHealth::failed;
  return ok == list.size() ? SupportHealth::ok : SupportHealth::partial;
}

// Two successes out of three give "2/3"; an empty list gives "0/0".
QString fraction(const std::vector<ProbeResult>& list) {
  return QStringLiteral("%1/%2").arg(succeededCount(list)).arg(list.size());
}

QString counted(const QString& word, const std::vector<ProbeResult>& list) {
  return word + QStringLiteral(" (") + fraction(list) + QLatin1Char(')');
}

SupportTone verdictTone(DiagnosticVerdict verdict) {
  switch (verdict) {
    case DiagnosticVerdict::healthy: return SupportTone::success;
    case DiagnosticVerdict::noInternet:
    case DiagnosticVerdict::serversUnreachable: return SupportTone::failure;
    case DiagnosticVerdict::unknown: return SupportTone::neutral;
    // Takes the blocked, handshake and partial verdicts: something works, but not everything. A
    // verdict added to the enum without its own case also lands here.
    default: return SupportTone::warning;
  }
}

// The result refers into `t`, so it is valid only as long as `t` is.
const SupportVerdictTexts& verdictTexts(const SupportDiagnosticsTexts& t, DiagnosticVerdict verdict) {
  switch (verdict) {
    case DiagnosticVerdict::healthy: return t.healthy;
    case DiagnosticVerdict::noInternet: return t.noInternet;
    case DiagnosticVerdict::dnsBlocked: return t.dnsBlocked;
    case DiagnosticVerdict::apiBlocked: return t.apiBlocked;
    case DiagnosticVerdict::serversUnreachable: return t.serversUnreachable;
    case DiagnosticVerdict::serversHandshakeFails: return t.serversHandshakeFails;
    case DiagnosticVerdict::serversPartial: return t.serversPartial;
    case DiagnosticVerdict::unknown: return t.unknown;
  }
  // Reached only by a value outside the enumerators above.
  return t.unknown;
}

QString stepStatus(const SupportDiagnosticsTexts& t, DiagnosticStep step) {
  switch (step) {
    case DiagnosticStep::network: return t.checkingNetwork;
    case DiagnosticStep::internet: return t.checkingInternet;
    case DiagnosticStep::dns: return t.checkingDns;
    case DiagnosticStep::api: return t.checkingApi;
    case DiagnosticStep::servers: return t.checkingServers;
  }
  return QString();
}

QString networkTypeText(const SupportDiagnosticsTexts& t, const QString& type) {
  if (type == u"wifi") return t.wifi;
  if (type == u"cellular") return t.cellular;
  if (type == u"ethernet") return t.ethernet;
  if (type == u"none") return t.noConnection;
  // An empty type, which stringOf() gives for a missing key, ends here too.
  return t.unknownNetwork;
}

QString stringOf(const Json& map, const char* key) {
  const std::optional<QString> value = json::stringAt(map, key);
  return value.value_or(QString());
}

// The kind of network of a run: the network step's first map's "type"; empty when unknown.
QString networkTypeOf(const DiagnosticsRun& run) {
  const std::vector<ProbeResult>& network = run.of(DiagnosticStep::network);
  // The order of the tests matters: front() needs a non-empty list, and the map may be read only
  // once it is known to be there.
  if (network.empty() || !network.front().network || !network.front().network->is_object()) return QString();
  return stringOf(*network.front().network, "type");
}

// No value for "none", an empty or an unknown type; verdictShown() then keeps its general advice.
std::optional<QString> adviceFor(const SupportNetworkAdvice& advice, const QString& type) {
  if (type == u"wifi") return advice.wifi;
  if (type == u"cellular") return advice.cellular;
  if (type == u"ethernet") return advice.ethernet;
  return std::nullopt;
}

// Takes its inputs as parameters: it may outlive the screen.
QCoro::Task<QList<model::Server>> readServers(std::function<QCoro::Task<QList<model::Server>>()> servers) {
  // A missing catalogue and a failing one both give an empty list, so the other checks and the
  // report go ahead without servers.
  if (!servers) co_return QList<model::Server>{};
  try {
    co_return co_await servers();
  } catch (...) {
    co_return QList<model::Server>{};
  }
}

// Holds no share of the checker: the run ends with the controller that owns it.
QCoro::Task<DiagnosticsRun> runDiagnostics(NetworkDiagnostics* diagnostics, NetworkDiagnostics::RunArgs args) {
  try {
    if (diagnostics) co_return co_await diagnostics->run(std::move(args));
  } catch (...) {
    // An empty run below.
  }
  // A missing or failing checker still yields a run, so the report is sent all the same. The
  // control hosts are filled in because stepOutcome() takes them from the run once there is one.
  DiagnosticsRun empty;
  empty.controlHosts = NetworkDiagnostics::defaultControlHosts();
  co_return empty;
}

// The callable is held by value in the coroutine, but `clock` and `timers` are references and must
// outlive it. No callable and a failed capture both fall through to the sanitised empty map.
QCoro::Task<Json> captureOrEmpty(std::function<Future<Json>()> capture, const Clock& clock, Timers& timers) {
  try {
    if (capture) co_return co_await withTimeout(capture(), kNetworkCaptureLimit, timers);
  } catch (...) {
    // The sanitised empty map below.
  }
  co_return DiagnosticSanitizer::sanitizeNetwork(Json::object(), clock.now());
}

// Unlike readServers(), this lets a failure through: loadSettings() catches it and so can tell
// "failed" from "default settings".
QCoro::Task<DiagnosticsSettings> readSettings(std::function<QCoro::Task<DiagnosticsSettings>()> settings) {
  if (!settings) co_return DiagnosticsSettings{};
  co_return co_await settings();
}

}  // namespace

SupportDiagnosticsController::SupportDiagnosticsController(SupportDiagnosticsDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // Gives each step an entry from the start, so a screen that has run nothing yet finds its steps
  // pending rather than absent.
  for (DiagnosticStep step : kDiagnosticSteps) state_.stepPhases[step] = SupportStepPhase::pending;
  deps_.reports.record(Json{{"name", "user_action"},
                            {"operation", deps_.connectionFailure ? "report_prompt" : "report_open"}});
  // The announced value is ignored: it may concern another report, so onDelivery() asks the
  // service for the one shown. The listener holds a bare `this`, which is why the destructor
  // cancels the subscription.
  delivery_ = deps_.reports.deliveryUpdates().listen([this](const std::optional<DiagnosticSubmitResult>&) { onDelivery(); });
  loadMemory();
  // The settings arrive later. A run started before that uses the default-constructed ones.
  lifetime_.spawn(loadSettings(), "support diagnostics settings");
}

SupportDiagnosticsController::~SupportDiagnosticsController() {
  // First: what ends below (the checks, the VPN pause) must find no run of this object to go on.
  lifetime_.end();
  // A run cut short leaves no cooldown.
  if (state_.phase == SupportPhase::running) {
    // The phase is still running only if the submit had not come back, since both runBody() and
    // the failure path in run() set it to done.
    remember("clear the submit stamp", [this] { deps_.memory->clearSubmitted(); });
  }
  // The checks end here, while this object is whole.
  deps_.diagnostics.reset();
  resumeVpn();
  delivery_.cancel();
}

// Looked up on each call, so the texts follow the current language. A line already stored in
// state_.status keeps the language it was written in.
const SupportDiagnosticsTexts& SupportDiagnosticsController::texts() const {
  return kSupportDiagnosticsTexts.of(deps_.localization.localizations());
}

QString SupportDiagnosticsController::diskText(const QString& location) const {
  return storageFailureText(deps_.localization.localizations().isRussian(), location);
}

// ---- the run ----

void SupportDiagnosticsController::start() {
  // state_.cooldown is kept up to date by the ticker, which empties it when the wait is over; from
  // then on the button works again.
  if (state_.phase == SupportPhase::running || state_.cooldown) return;
  lifetime_.spawn(run(), "support diagnostics run");
}

// Wraps runBody() so that an escaping exception still ends the phase. Left at running, the main
// button would stay off and start() would refuse every later press.
ScopedTask<void> SupportDiagnosticsController::run() {
  const Attempt attempt = lifetime_.beginAttempt();
  co_await bindAttempt(attempt);
  bool failed = false;
  try {
    co_await runBody(attempt);
  } catch (...) {
    failed = true;
  }
  if (!failed) co_return;
  // Nothing expected escapes the body; should it, the screen leaves the run as not sent.
  state_.phase = SupportPhase::done;
  state_.result = DiagnosticSubmitResult{};
  emit changed();
  resumeVpn();
  afterResult(*state_.result);
}

// Both the probes and the submit happen while the VPN is paused; it comes back only after the
// submit has returned. Each co_await is a point where closing the screen can cut the run short.
ScopedTask<void> SupportDiagnosticsController::runBody(Attempt attempt) {
  // Read before the first wait, so the report goes out under the epoch in which the run began,
  // even if the epoch changes during the checks.
  const std::int64_t epoch = deps_.reports.submitEpoch();
  state_.phase = SupportPhase::running;
  state_.result.reset();
  state_.run.reset();
  state_.copied = false;
  for (DiagnosticStep step : kDiagnosticSteps) state_.stepPhases[step] = SupportStepPhase::pending;
  state_.stepResults.clear();
  emit changed();
  // Without a stamp the report still goes; only the cooldown is lost.
  remember("stamp the submit", [this] { deps_.memory->markSubmitted(); });

  state_.pausedFrom.reset();
  if (deps_.vpn && deps_.vpn->state() != model::VpnState::disconnected) {
    // Kept for the report: after the pause the VPN's own state no longer tells what the user had.
    // appState() prefers this value.
    state_.pausedFrom = deps_.vpn->state();
    say(texts().disconnecting);
    deps_.reports.record(Json{{"name", "user_action"}, {"operation", "vpn_paused_for_report"}});
    // Set before the wait, so that a pause that fails or is cut short halfway is still undone by
    // resumeVpn().
    vpnPaused_ = true;
    // A share of its own keeps the pause object alive across the wait, whatever happens to deps_
    // meanwhile.
    std::shared_ptr<SupportVpnPause> vpn = deps_.vpn;
    co_await vpn->pause();
  }

  const QList<model::Server> servers = co_await readServers(deps_.servers);

  NetworkDiagnostics::RunArgs args;
  args.apiHosts = apiHostsOf(deps_.apiBases ? deps_.apiBases() : std::vector<QString>{});
  args.controlHosts = state_.settings.controlHosts;
  // Without a configured timeout the default in RunArgs stands.
  if (state_.settings.httpTimeout) args.httpTimeout = duration_cast<milliseconds>(*state_.settings.httpTimeout);
  args.neutralHost = state_.settings.neutralTlsHost;
  args.servers = servers;
  // Called by the checker: the attempt, not this object, says whether the run still counts.
  args.onStep = [this, attempt](DiagnosticStep step, const std::vector<ProbeResult>* results) {
    if (attempt.isCurrent()) onStep(step, results);
  };
  const DiagnosticsRun checks = co_await runDiagnostics(deps_.diagnostics.get(), std::move(args));

  say(texts().sending);
  // Stored before the submit, so the step outcomes already use this run's control hosts. The
  // verdict still waits for the done phase.
  state_.run = checks;
  emit changed();

  // The map from the network step is reused when there is one, so that the report and the screen
  // describe the same capture.
  Json network;
  const auto& networkProbes = checks.of(DiagnosticStep::network);
  if (!networkProbes.empty() && networkProbes.front().network) {
    network = *networkProbes.front().network;
  } else {
    network = co_await captureOrEmpty(deps_.captureNetwork, deps_.clock, deps_.timers);
  }

  DiagnosticReportService& reports = deps_.reports;
  const DiagnosticSubmitResult submitted = co_await reports.submitReport(appState(), epoch, std::move(network));

  // state_.result is empty during a run, so onDelivery() ignores updates that come in while the
  // submit is awaited. This lookup catches up with them.
  const DiagnosticSubmitResult delivery = currentDelivery(submitted);
  state_.phase = SupportPhase::done;
  state_.result = delivery;
  emit changed();
  // Ahead of afterResult(), so the VPN does not wait for the memory reads and writes there.
  resumeVpn();
  afterResult(delivery);
}

ScopedTask<void> SupportDiagnosticsController::loadSettings() {
  // Loaded into a local first: a failure leaves state_.settings as it was.
  DiagnosticsSettings settings;
  try {
    settings = co_await readSettings(deps_.settings);
  } catch (...) {
    co_return;
  }
  state_.settings = std::move(settings);
  emit changed();
}

// Can run more than once for one report: first with pending at the end of the run, later with sent
// through onDelivery(). The stamp set at the start of the run is removed only where the report did
// not get through, so the user can try again at once; pending and sent keep the cooldown.
void SupportDiagnosticsController::afterResult(const DiagnosticSubmitResult& result) {
  const SupportDiagnosticsTexts& t = texts();
  switch (result.status) {
    case DiagnosticSubmitStatus::signInRequired:
      remember("clear the submit stamp", [this] { deps_.memory->clearSubmitted(); });
      say(t.signInRequired, SupportTone::warning);
      break;
    case DiagnosticSubmitStatus::rejected:
      remember("clear the submit stamp", [this] { deps_.memory->clearSubmitted(); });
      say(t.reportNotSent, SupportTone::failure);
      break;
    case DiagnosticSubmitStatus::pending:
      // A disk that refused the queue is no network to wait for.
      say(result.storageFailure ? diskText(*result.storageFailure) : t.reportSaved, SupportTone::warning);
      break;
    case DiagnosticSubmitStatus::sent:
      if (result.reportId) {
        const QString id = *result.reportId;
        remember("remember the delivered report", [this, &id] { deps_.memory->markDelivered(id); });
      }
      say(t.done, SupportTone::success);
      break;
  }
  // Read only after the switch, because its branches may just have removed the stamp or stored a
  // new report number.
  state_.recentReport = readRecentReport();
  state_.cooldown = readCooldown();
  emit changed();
  syncCooldownTimer();
}

void SupportDiagnosticsController::onStep(DiagnosticStep step, const std::vector<ProbeResult>* results) {
  // The checker calls twice per step: null results mean the step begins, a list, even an empty
  // one, means it is finished.
  if (results == nullptr) {
    state_.stepPhases[step] = SupportStepPhase::running;
    state_.status = stepStatus(texts(), step);
    state_.statusTone = SupportTone::warning;
  } else {
    state_.stepPhases[step] = SupportStepPhase::done;
    state_.stepResults[step] = *results;
  }
  emit changed();
}

void SupportDiagnosticsController::onDelivery() {
  // Only a result with both a report id and an epoch can be looked up again; before the first
  // submit there is none.
  if (!state_.result || !state_.result->clientReportId || !state_.result->epoch) return;
  const DiagnosticSubmitResult current = currentDelivery(*state_.result);
  // An update about another report leaves this one equal. Without the test it would write the
  // status line and restart the ticker for nothing.
  if (current == *state_.result) return;
  state_.result = current;
  emit changed();
  afterResult(current);
}

// A result without id or epoch cannot be followed and is returned unchanged. One the service no
// longer holds under its epoch is turned into signInRequired, which in afterResult() also lifts
// the cooldown.
DiagnosticSubmitResult SupportDiagnosticsController::currentDelivery(const DiagnosticSubmitResult& result) const {
  if (!result.clientReportId || !result.epoch) return result;
  if (std::optional<DiagnosticSubmitResult> latest =
          deps_.reports.latestDeliveryResult(*result.clientReportId, *result.epoch)) {
    return *latest;
  }
  DiagnosticSubmitResult gone;
  gone.status = DiagnosticSubmitStatus::signInRequired;
  return gone;
}

Json SupportDiagnosticsController::appState() const {
  Json state = Json::object();
  std::optional<model::VpnState> vpn = state_.pausedFrom;
  // Used when this run paused nothing, for instance because the VPN was already disconnected.
  if (!vpn && deps_.vpn) vpn = deps_.vpn->state();
  if (vpn) state["vpn_state"] = supportVpnStateName(*vpn).toStdString();
  std::optional<model::Server> selected;
  try {
    if (deps_.selectedServer) selected = deps_.selectedServer();
  } catch (...) {
    // A failing lookup counts as no selection and is reported as "smart"; it must not stop the
    // report.
    selected.reset();
  }
  state["selection_mode"] = selected ? "manual" : "smart";
  if (selected && selected->remoteId) state["selected_server_id"] = selected->remoteId->toStdString();
  return state;
}

void SupportDiagnosticsController::resumeVpn() {
  // The flag is cleared before the call, so the end of a run, its failure path and the destructor
  // may all come here and the VPN is resumed at most once per pause.
  if (!std::exchange(vpnPaused_, false) || !deps_.vpn) return;
  deps_.vpn->resume();
}

void SupportDiagnosticsController::say(const QString& text, SupportTone tone) {
  state_.status = text;
  state_.statusTone = tone;
  emit changed();
}

// ---- cooldown, copy, contact ----

void SupportDiagnosticsController::loadMemory() {
  // No changed() here: this runs in the constructor, before anyone can have connected to the
  // signal.
  state_.cooldown = readCooldown();
  state_.recentReport = readRecentReport();
  syncCooldownTimer();
}

// `work` is finished when this returns, so callers may capture their locals by reference. `step`
// only names the operation in the log.
bool SupportDiagnosticsController::remember(const char* step, const std::function<void()>& work) noexcept {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    AppLogger::warning("Support report memory unavailable", {{"step", step}, {"error", e.what()}});
  } catch (...) {
    AppLogger::warning("Support report memory unavailable", {{"step", step}});
  }
  return false;
}

std::optional<milliseconds> SupportDiagnosticsController::readCooldown() {
  std::optional<milliseconds> remaining;
  // A memory that cannot be read or written gives no cooldown: the ticker then stops, so the
  // failure is logged once, and the user can still send a report.
  remember("read the cooldown", [this, &remaining] {
    // A stamp far in the future means the clock was set back: the cooldown starts again now.
    const std::optional<Instant> last = deps_.memory->lastSubmitAt();
    // With a ten-minute cooldown, a stamp of 14:00 read at 12:00 is two hours ahead and is written
    // anew; one five minutes ahead is left alone.
    if (last && *last - deps_.clock.now() > SupportReportMemory::kCooldown) deps_.memory->markSubmitted();
    remaining = deps_.memory->cooldownRemaining();
  });
  return remaining;
}

std::optional<SupportRecentReport> SupportDiagnosticsController::readRecentReport() {
  std::optional<SupportRecentReport> report;
  remember("read the last report", [this, &report] { report = deps_.memory->recentReport(); });
  return report;
}

void SupportDiagnosticsController::syncCooldownTimer() {
  // Cancelled first, so repeated calls from afterResult() leave one ticker at most.
  cooldownTimer_.cancel();
  if (!state_.cooldown) return;
  cooldownTimer_ = deps_.timers.startPeriodic(kCooldownTick, [this] {
    // Each tick reads the remaining time from the memory instead of subtracting a second, so late
    // or skipped ticks cannot make the countdown drift.
    state_.cooldown = readCooldown();
    if (!state_.cooldown) cooldownTimer_.cancel();
    emit changed();
  });
}

void SupportDiagnosticsController::copyNumber(const QString& number) {
  if (deps_.copy) deps_.copy(number);
  state_.copied = true;
  copiedTimer_ = deps_.timers.startTimer(kCopiedReset, [this] {
    state_.copied = false;
    emit changed();
  });
  emit changed();
}

void SupportDiagnosticsController::contactSupport() {
  if (!deps_.openChat) return;
  // Takes the message about the previous try off the page while the new one is under way.
  if (state_.chatNotOpened) {
    state_.chatNotOpened.reset();
    emit changed();
  }
  lifetime_.spawn(openChat(), "support chat");
}

ScopedTask<void> SupportDiagnosticsController::openChat() {
  SupportChatOpening opening;
  try {
    // The call itself is inside the try as well, so an exception thrown before the task exists is
    // handled like one thrown while waiting. contactSupport() has already checked that the
    // function is set.
    auto pending = deps_.openChat();
    opening = co_await std::move(pending);
  } catch (...) {
    // No link could be built: nothing to offer but the message.
    opening = SupportChatOpening{};
  }
  if (opening.opened) co_return;
  // An empty link is still a value: the page then reports the failure without an address, whereas
  // no value means there is nothing to report.
  state_.chatNotOpened = opening.link;
  emit changed();
}

// ---- what the screen shows ----

std::optional<SupportStepOutcome> SupportDiagnosticsController::stepOutcome(DiagnosticStep step) const {
  const auto phase = state_.stepPhases.find(step);
  // Only a finished step has an outcome; pending and running steps give none.
  if (phase == state_.stepPhases.end() || phase->second != SupportStepPhase::done) return std::nullopt;
  const auto found = state_.stepResults.find(step);
  const std::vector<ProbeResult> list = found == state_.stepResults.end() ? std::vector<ProbeResult>{} : found->second;
  const SupportDiagnosticsTexts& t = texts();
  const SupportHealth health = healthOf(list);
  switch (step) {
    case DiagnosticStep::network: {
      if (list.empty() || !list.front().network || !list.front().network->is_object()) {
        return SupportStepOutcome{SupportHealth::partial, t.unknownNetwork};
      }
      const Json& map = *list.front().network;
      const QString type = stringOf(map, "type");
      QString label = networkTypeText(t, type);
      const QString operatorName = stringOf(map, "operator_name");
      if (!operatorName.isEmpty()) label += kSeparator + operatorName;
      // Only "none" counts as failed. A map without a usable type is ok with the unknown-network
      // label, while no map at all was partial above.
      return SupportStepOutcome{type == u"none" ? SupportHealth::failed : SupportHealth::ok, label};
    }
    case DiagnosticStep::internet:
      if (health == SupportHealth::failed) return SupportStepOutcome{health, t.noResponse};
      return SupportStepOutcome{health, counted(t.works, list)};
    case DiagnosticStep::dns: {
      // A stored run brings the hosts it was really checked with. Until then the settings apply,
      // and if they name none, the built-in list.
      std::vector<QString> control = state_.run ? state_.run->controlHosts : state_.settings.controlHosts;
      if (!state_.run && control.empty()) control = NetworkDiagnostics::defaultControlHosts();
      std::vector<ProbeResult> ours;
      for (const ProbeResult& r : list) {
        // Control hosts are left out so that their success cannot hide a problem with the
        // service's own names. With two control hosts resolving and one of three own names, the
        // outcome is "1/3", not "3/5". A probe without a target counts as own.
        if (!r.target || std::find(control.begin(), control.end(), *r.target) == control.end()) ours.push_back(r);
      }
      // If only control hosts were probed, the whole list is judged rather than an empty one,
      // which would read as failed.
      const std::vector<ProbeResult>& judged = ours.empty() ? list : ours;
      const SupportHealth dnsHealth = healthOf(judged);
      if (dnsHealth == SupportHealth::failed) return SupportStepOutcome{dnsHealth, t.dnsFails};
      return SupportStepOutcome{dnsHealth, counted(t.dnsResolves, judged)};
    }
    case DiagnosticStep::api:
      if (health == SupportHealth::failed) return SupportStepOutcome{health, t.apiNoResponse};
      return SupportStepOutcome{health, counted(t.apiResponds, list)};
    case DiagnosticStep::servers: {
      if (list.empty()) return SupportStepOutcome{SupportHealth::partial, t.noServers};
      std::vector<ProbeResult> tcp;
      std::vector<ProbeResult> tls;
      for (const ProbeResult& r : list) {
        if (r.stage == u"tcp") tcp.push_back(r);
        if (r.stage == u"tls") tls.push_back(r);
      }
      // With no TCP connection open the step is failed, whatever the TLS probes say.
      if (succeededCount(tcp) == 0) return SupportStepOutcome{SupportHealth::failed, t.connectionDoesNotOpen};
      // TLS decides the health when it was probed, otherwise TCP does. TCP 3 of 4 with TLS 1 of 3
      // is partial and reads "TCP 3/4 · TLS 1/3"; without TLS probes the second part is "TLS 0/0".
      return SupportStepOutcome{healthOf(tls.empty() ? tcp : tls),
                                QStringLiteral("TCP ") + fraction(tcp) + kSeparator + QStringLiteral("TLS ") +
                                    fraction(tls)};
    }
  }
  return std::nullopt;
}

// The texts are laid in layers, later ones winning: built-in, then advice for the kind of network,
// then the remote settings. The tone follows the verdict alone.
std::optional<SupportVerdictView> SupportDiagnosticsController::verdictShown() const {
  if (state_.phase != SupportPhase::done || !state_.run) return std::nullopt;
  const DiagnosticVerdict verdict = diagnosticVerdictOf(*state_.run);
  const SupportVerdictTexts& builtIn = verdictTexts(texts(), verdict);
  SupportVerdictView view{.verdict = verdict, .tone = verdictTone(verdict), .title = builtIn.title,
                          .advice = builtIn.advice};
  // The resolver goes into the built-in advice only. Remote advice replaces it further down and is
  // shown as it comes, with no placeholder filled.
  if (verdict == DiagnosticVerdict::dnsBlocked) view.advice = view.advice.arg(QLatin1String(kSuggestedDnsResolver));
  if (verdict == DiagnosticVerdict::noInternet || verdict == DiagnosticVerdict::serversUnreachable) {
    // Advice about the network speaks of the network the computer is on: no mobile data on a cable.
    const SupportNetworkAdvice& byNetwork =
        verdict == DiagnosticVerdict::noInternet ? texts().noInternetOn : texts().serversUnreachableOn;
    if (const auto advice = adviceFor(byNetwork, networkTypeOf(*state_.run))) view.advice = *advice;
  }
  const QString language = deps_.localization.localizations().localeName();
  if (const auto remote = state_.settings.textFor(language, diagnosticVerdictKey(verdict))) {
    // Title and advice are replaced separately, so the settings may override one and leave the
    // other built in.
    if (remote->title) view.title = *remote->title;
    if (remote->advice) view.advice = *remote->advice;
  }
  return view;
}

SupportMainButton SupportDiagnosticsController::mainButton() const {
  const SupportDiagnosticsTexts& t = texts();
  const bool done = state_.phase == SupportPhase::done;
  // Tested before the cooldown, so a run in progress shows the spinner and never a countdown.
  if (state_.phase == SupportPhase::running) return {false, SupportMainIcon::spinner, t.checking};
  if (state_.cooldown) {
    // The icon tells a cooldown after a run in this visit (refresh) from one left by an earlier
    // visit (shield).
    return {false, done ? SupportMainIcon::refresh : SupportMainIcon::shield,
            t.checkAgain + kSeparator + countdown(*state_.cooldown)};
  }
  if (done) return {true, SupportMainIcon::refresh, t.checkAgain};
  return {true, SupportMainIcon::shield, t.checkAndSend};
}

std::optional<QString> SupportDiagnosticsController::resultLine() const {
  if (!state_.result) return std::nullopt;
  const SupportDiagnosticsTexts& t = texts();
  switch (state_.result->status) {
    case DiagnosticSubmitStatus::sent: return t.resultSent;
    case DiagnosticSubmitStatus::pending: return t.resultPending;
    case DiagnosticSubmitStatus::signInRequired: return t.resultSignIn;
    case DiagnosticSubmitStatus::rejected:
      if (state_.result->storageFailure) return diskText(*state_.result->storageFailure);
      return t.resultRejected;
  }
  return std::nullopt;
}

// This visit's number comes first. The stored one is offered only while idle, so during or after a
// run an old number is not taken for the new report's. `lastReport` may be null; otherwise it is
// set on every path.
std::optional<QString> SupportDiagnosticsController::shownReportNumber(bool* lastReport) const {
  if (lastReport != nullptr) *lastReport = false;
  if (state_.result && state_.result->reportId) return state_.result->reportId;
  if (state_.phase == SupportPhase::idle && state_.recentReport) {
    if (lastReport != nullptr) *lastReport = true;
    return state_.recentReport->id;
  }
  return std::nullopt;
}

QString SupportDiagnosticsController::sentStamp(Instant at) const {
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(at.millis()).toLocalTime();
  const QDateTime today = QDateTime::fromMSecsSinceEpoch(deps_.clock.now().millis()).toLocalTime();
  const QString clock = local.toString(QStringLiteral("HH:mm"));
  const SupportDiagnosticsTexts& t = texts();
  // Calendar days in local time are compared, not elapsed hours: a report sent at 23:50 and viewed
  // at 00:10 is shown with its date.
  if (local.date() == today.date()) return t.sentTodayAt.arg(clock);
  return t.sentOnAt.arg(local.toString(QStringLiteral("dd.MM.yyyy")), clock);
}

// Only finished steps count; a running one adds nothing. With two of five steps done the result is
// 0.4.
double SupportDiagnosticsController::progress() const {
  const auto done = std::count_if(state_.stepPhases.begin(), state_.stepPhases.end(),
                                  [](const auto& entry) { return entry.second == SupportStepPhase::done; });
  return static_cast<double>(done) / static_cast<double>(std::size(kDiagnosticSteps));
}

QString SupportDiagnosticsController::countdown(milliseconds remaining) {
  // Part seconds are dropped and the value is held between zero and a day: 65,900 ms becomes 65 s
  // and reads "1:05", a negative rest reads "0:00". Minutes are not carried into hours, so two
  // hours read "120:00".
  const std::int64_t total = std::clamp<std::int64_t>(duration_cast<seconds>(remaining).count(), 0, kMaxCountdownSeconds);
  return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

// Keeps the order of `bases` and drops duplicates. The limit counts accepted hosts, so skipped
// entries use up no place.
std::vector<QString> SupportDiagnosticsController::apiHostsOf(const std::vector<QString>& bases) {
  std::vector<QString> hosts;
  for (const QString& base : bases) {
    if (hosts.size() >= kMaxApiHosts) break;
    const QUrl url(base, QUrl::TolerantMode);
    if (!url.isValid()) continue;
    const QString host = text::trim(url.host());
    // A base without a scheme, such as "api.example.com", parses as a path, has no host and is
    // skipped here. Addresses given as IP literals are left out as well.
    if (host.isEmpty() || ServerEndpointParser::isIpLiteral(host) || std::find(hosts.begin(), hosts.end(), host) != hosts.end()) continue;
    hosts.push_back(host);
  }
  return hosts;
}

}  // namespace tovrin
