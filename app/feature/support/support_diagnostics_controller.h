#pragma once

#include "common/async/broadcast.h"
#include "common/async/future.h"
#include "common/json/json.h"
#include "common/time/clock.h"
#include "data/model/server.h"
#include "data/services/diagnostics/diagnostic_report_service.h"
#include "data/services/diagnostics/diagnostics_settings.h"
#include "data/services/diagnostics/network_diagnostics.h"
#include "data/services/support/support_report_memory.h"
#include "feature/support/support_chat.h"
#include "feature/support/support_diagnostics_texts.h"
#include "feature/support/support_vpn_pause.h"

#include <QObject>
#include <QString>

#ifndef Q_MOC_RUN
#include "common/async/lifetime_scope.h"
#endif

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class LocalizationScope;

// idle: nothing run yet in this visit (intro, maybe the last report). running: pausing the VPN,
// checking and sending; the main button is off. done: the verdict and the delivery are shown.
enum class SupportPhase { idle, running, done };
enum class SupportStepPhase { pending, running, done };
enum class SupportHealth { ok, partial, failed };
// The colour family of a status, step or verdict.
enum class SupportTone { neutral, warning, success, failure };
enum class SupportMainIcon { spinner, refresh, shield };

struct SupportStepOutcome {
  SupportHealth health = SupportHealth::failed;
  QString text;
};

struct SupportVerdictView {
  DiagnosticVerdict verdict = DiagnosticVerdict::unknown;
  SupportTone tone = SupportTone::neutral;
  QString title;
  QString advice;
};

struct SupportMainButton {
  bool enabled = true;
  SupportMainIcon icon = SupportMainIcon::shield;
  QString text;
};

struct SupportDiagnosticsState {
  SupportPhase phase = SupportPhase::idle;
  std::map<DiagnosticStep, SupportStepPhase> stepPhases;
  std::map<DiagnosticStep, std::vector<ProbeResult>> stepResults;
  QString status;
  SupportTone statusTone = SupportTone::neutral;
  std::optional<DiagnosticsRun> run;
  std::optional<DiagnosticSubmitResult> result;
  std::optional<std::chrono::milliseconds> cooldown;
  std::optional<SupportRecentReport> recentReport;
  bool copied = false;
  // The last "Contact support" reached no browser or messenger: the page says so and offers the
  // chat's address (empty when there is none to offer).
  std::optional<QUrl> chatNotOpened;
  DiagnosticsSettings settings;
  std::optional<model::VpnState> pausedFrom;
};

struct SupportDiagnosticsDeps {
  DiagnosticReportService& reports;
  std::shared_ptr<SupportReportMemory> memory;
  std::shared_ptr<NetworkDiagnostics> diagnostics;
  // Null: no VPN scope.
  std::shared_ptr<SupportVpnPause> vpn;
  // The local server catalogue.
  std::function<QCoro::Task<QList<model::Server>>()> servers;
  // The API base addresses in the pool's order.
  std::function<std::vector<QString>()> apiBases;
  // The cached remote diagnostics settings; no network request.
  std::function<QCoro::Task<DiagnosticsSettings>()> settings;
  // A fresh network capture, for a report whose checks gave no network map.
  std::function<Future<Json>()> captureNetwork;
  std::function<std::optional<model::Server>()> selectedServer;
  // Clipboard and the "copied" haptic.
  std::function<void(const QString&)> copy;
  // Opens the support chat.
  std::function<QCoro::Task<SupportChatOpening>()> openChat;
  const LocalizationScope& localization;
  const Clock& clock;
  Timers& timers;
  bool connectionFailure = false;
};

// The logic of the diagnostics and support screen: one run pauses the VPN, checks the network
// with live progress, submits a report, shows the verdict and the report number, keeps a ten-
// minute cooldown and brings the VPN back. Closing the screen mid-run stops the run at its next
// wait, removes the cooldown and brings the VPN back too.
class SupportDiagnosticsController final : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kCooldownTick{1};
  static constexpr std::chrono::seconds kCopiedReset{2};
  static constexpr std::size_t kMaxApiHosts = 6;
  static constexpr std::int64_t kMaxCountdownSeconds = 86'400;

  explicit SupportDiagnosticsController(SupportDiagnosticsDeps deps, QObject* parent = nullptr);
  ~SupportDiagnosticsController() override;

  const SupportDiagnosticsState& state() const { return state_; }
  const SupportDiagnosticsTexts& texts() const;
  // The one text for a disk that refused the report's queue, naming `location`.
  QString diskText(const QString& location) const;
  bool connectionFailure() const { return deps_.connectionFailure; }
  const LocalizationScope& localization() const { return deps_.localization; }

  // The main button; does nothing while a run is in progress or the cooldown lasts.
  void start();
  void copyNumber(const QString& number);
  // Opens the chat; the state tells when it could not be opened.
  void contactSupport();

  std::optional<SupportStepOutcome> stepOutcome(DiagnosticStep step) const;
  std::optional<SupportVerdictView> verdictShown() const;
  SupportMainButton mainButton() const;
  std::optional<QString> resultLine() const;
  // The number the report card shows, and whether it is the stored last report.
  std::optional<QString> shownReportNumber(bool* lastReport = nullptr) const;
  QString sentStamp(Instant at) const;
  // Progress of the run, 0..1.
  double progress() const;

  static QString countdown(std::chrono::milliseconds remaining);
  static std::vector<QString> apiHostsOf(const std::vector<QString>& bases);

  LifetimeScope& lifetimeScope() { return lifetime_; }

 signals:
  void changed();

 private:
  ScopedTask<void> run();
  ScopedTask<void> runBody(Attempt attempt);
  ScopedTask<void> loadSettings();
  ScopedTask<void> openChat();
  void afterResult(const DiagnosticSubmitResult& result);
  void resumeVpn();
  void onStep(DiagnosticStep step, const std::vector<ProbeResult>* results);
  void onDelivery();
  DiagnosticSubmitResult currentDelivery(const DiagnosticSubmitResult& result) const;
  Json appState() const;
  void say(const QString& text, SupportTone tone = SupportTone::warning);
  void loadMemory();
  // The memory lives in the preferences: a store that refuses a read or a write must not end
  // the screen, its destructor, its ticker or the delivery listener. Runs `work`, logs a
  // failure and gives false.
  static bool remember(const char* step, const std::function<void()>& work) noexcept;
  std::optional<std::chrono::milliseconds> readCooldown();
  std::optional<SupportRecentReport> readRecentReport();
  void syncCooldownTimer();

  SupportDiagnosticsDeps deps_;
  SupportDiagnosticsState state_;
  bool vpnPaused_ = false;
  TimerHandle cooldownTimer_;
  TimerHandle copiedTimer_;
  Subscription delivery_;
  // Last: ends first.
  LifetimeScope lifetime_;
};

}  // namespace tovrin
