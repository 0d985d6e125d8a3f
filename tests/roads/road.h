#pragma once

// The road suite's fixture: the program assembled exactly as the application entry assembles it
// (AppServices, ApplicationRoot with the features' screen registry, the one API transport), over
// a temporary data folder. Only the outside world is replaced: the development backend's routes
// on loopback (in process), the VPN plug-in (the fake host, or the real plug-in with the tunnel
// stand-in), the runner's side of its channel, the browser, the clock where a road waits on it,
// and the system's connectivity and device facts. Tests reach every screen by object name from
// the root window, as a user does, and never build a screen, controller or repository.

#include "common/json/json.h"
#include "di/app_services.h"
#include "feature/app/application_root.h"
#include "platform/fake_device_info.h"
#include "platform/key_protection.h"
#include "support/fake_plugin_host.h"
#include "support/local_backend.h"
#include "support/manual_clock.h"
#include "support/shell_fake_url_launcher.h"
#include "support/widget_driver.h"
#include "watch.h"
#include "widgets/navigator.h"

#include "core/pending_link_inbox.h"
#include "window/runner_channel.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
class VpnHomeScreen;
class VpnScope;
}  // namespace tovrin

namespace tovrin::roads {

class PluginWorld;

// The service on loopback, shared by every computer of a road.
class Service {
 public:
  explicit Service(devbackend::DevBackendOptions options = {});
  // The service of another process (a parent test that started this one): its URL and certificate.
  Service(QString baseUrl, QByteArray certificate);

  // Whether this process runs the service (not a parent test's).
  bool local() const { return backend_ != nullptr; }
  // This process's backend; only for a service it runs.
  testing::LocalBackend& backend() { return *backend_; }
  devbackend::DevBackend& routes() { return backend_->routes(); }
  kelvo::ApiEndpoints endpoints() const;
  const QString& baseUrl() const { return baseUrl_; }
  const QByteArray& certificate() const { return certificate_; }
  // Every request that reached the service, in arrival order.
  std::vector<devbackend::HttpRequest> requests() const { return backend_->requests(); }
  // How many requests reached `path` (below the API prefix, e.g. "/auth/device/login") with `method`.
  std::size_t count(const std::string& method, const std::string& path) const;
  // The client ports those requests came from, in arrival order: which connection each took.
  std::vector<int> clientPorts(const std::string& method, const std::string& path) const;
  // The last e-mail code the service "sent" to `email`.
  QString emailCode(const std::string& email) const { return backend_->emailCode(email); }
  // Whether no answer is on its way (always, for another process's service).
  bool quiet() const;
  // The same but for a request a sweep holds past the client's time-out: what the program
  // started has landed, while the held request stays on the service's side until the sweep ends.
  bool quietButTheHeld() const;
  // Whether it is working on an answer, one a held route keeps waiting included (never, for
  // another process's service).
  bool working() const { return backend_ && backend_->working(); }
  // The service's clock: where a program's virtual time starts, so both sides agree on dates.
  Instant now() const;
  // Jumps the service's clock ahead with a program's virtual time (nothing for another process's).
  void jump(std::chrono::milliseconds by) {
    if (backend_) backend_->advance(by);
  }

 private:
  std::unique_ptr<testing::LocalBackend> backend_;
  QString baseUrl_;
  QByteArray certificate_;
};

// One computer: its data folder, its user's keys and its facts. Outlives the program's starts.
class Computer {
 public:
  explicit Computer(Service& service);
  // A computer whose folder another process made (a child test process).
  Computer(Service& service, QString folder);

  Service& service() { return service_; }
  const QString& folder() const { return folder_; }
  platform::KeyProtection& keys() { return keys_; }
  platform::FakeDeviceInfo device;

 private:
  Service& service_;
  std::unique_ptr<QTemporaryDir> own_;
  QString folder_;
  platform::LinuxKeyProtection keys_;
};

struct ProgramOptions {
  // The VPN plug-in: the in-process fake host, or the real plug-in of `realPlugin` (whose tunnel
  // is the stand-in).
  PluginWorld* realPlugin = nullptr;
  // Virtual time for the application's clock and timers: it follows real time while the road
  // waits, a bounded step a turn, the road's waits count it, and the road can jump it ahead
  // (`advance`) past what the program waits for.
  bool virtualTime = false;
  // The link the program was started with (the runner's pending link).
  std::optional<QString> startLink;
  // False: the road serves the runner's channel itself (the real runner's pieces).
  bool runnerChannel = true;
  // The disk under the stores' files (a fault-injecting one); null: the system's.
  platform::FileSystem* files = nullptr;
  // What the sweeps see of the program (its screens, and the service's requests at each turn),
  // and the teardown a sweep run arms: when its point comes, the whole root or one screen is
  // destroyed while the event loop goes on, what was in flight lands on what is left, and the
  // road ends with RoadAbandoned thrown from its wait.
  Watch* watch = nullptr;
};

// Thrown from a road's wait once the watch's teardown was done.
struct RoadAbandoned : std::exception {
  const char* what() const noexcept override { return "the road's program was torn down"; }
};

// One start of the program on a computer.
class Program {
 public:
  explicit Program(Computer& computer, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts the program as the entry does and waits until its screen tree is mounted.
  void start();
  bool started() const { return root_ != nullptr; }

  // The user's hands and eyes.
  testing::WidgetDriver& user() { return driver_; }
  bool click(const QString& name) { return driver_.click(name); }
  bool type(const QString& name, const QString& text) { return driver_.type(name, text); }
  // Selects all of a text field's text and deletes it, as a user does.
  bool clear(const QString& name);
  bool waitFor(const QString& name) { return driver_.waitFor(name) != nullptr; }
  template <class T>
  T* waitFor(const QString& name) {
    return driver_.waitFor<T>(name);
  }
  bool waitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = testing::WidgetDriver::kDefaultWait, const QString& what = {}) {
    return driver_.waitUntil(condition, limit, what);
  }
  // The same, where running out is an answer and no failure: false after `limit`.
  bool waitQuietly(const std::function<bool()>& condition, std::chrono::milliseconds limit);
  QStringList visibleNames() const { return driver_.visibleNames(); }
  // Waits until no visible widget is named `name`.
  bool waitGone(const QString& name);
  bool sees(const QString& name) const { return driver_.find(name) != nullptr; }
  // Sees it where a click reaches it (not on a sheet or page on its way out), enabled.
  bool canClick(const QString& name) const { return driver_.canClick(name); }
  QString textOf(const QString& name) const { return driver_.textOf(name); }
  // The texts of the snack bar on show, joined by newlines; empty when none shows.
  QString snackText() const;
  // Waits until a snack bar shows a text containing `part`.
  bool waitForSnack(const QString& part);

  // For a program outside the road table (a child process's): the guest link, the consent if
  // asked, a name and "Continue".
  void signInAsGuest(const QString& name);

  // Virtual time (ProgramOptions::virtualTime): jumps the application's clock ahead, firing its
  // timers, then lets the event loop run.
  void advance(std::chrono::milliseconds by);
  // Jumps virtual time in `step`s, turning the event loop between them, until `condition` holds;
  // false (and a test failure) once `limit` of virtual time has passed.
  bool advanceUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                    std::chrono::milliseconds step = std::chrono::milliseconds(100), const QString& what = {});

  // A link handed over by a later start of the program (the runner's pipe).
  void openLink(const QString& link);
  // "Exit" in the tray menu.
  void exitFromTray();

  // The outside world.
  testing::FakeUrlLauncher& browser() { return launcher_; }
  testsupport::FakePluginHost& plugin() { return plugin_; }
  testing::ManualClock& clock() { return clock_; }
  Computer& computer() { return computer_; }
  // The codes the program asked to end the process with.
  const std::vector<int>& exits() const { return exits_; }
  // The program asked to end the process without the user's "Exit".
  bool endedByItself() const { return exits_.size() > userExits_; }

  // The assembled program, for what a user sees but no widget names (the VPN's state).
  ApplicationRoot& root() { return *root_; }
  // The tray, once the desktop set-up after the first page has made it; null when it never came.
  TrayController* tray();
  AppServices& services() { return root_->services(); }
  Navigator& navigator();
  VpnScope& vpn();
  // Whether the page on top of the navigator is, or holds, the widget `name`.
  bool onPage(const QString& name);
  QWidget& window() { return window_; }

 private:
  engine::BinaryMessenger& platformMessenger();
  QObject* platformContext();
  void runOnPlatform(const std::function<void()>& work);
  void spin();
  // After each turn of a wait: virtual time follows real time; the watch looks, and a teardown
  // it has due is done.
  void turned();
  // Follows the navigator: which route is on top, and which is the root page.
  void watchScreens();
  void routesChanged();
  // Destroys what `what` names and keeps the loop (and virtual time) going until nothing is in
  // flight.
  void tearDown(Teardown what);
  // What was in flight lands after a teardown: requests, then (on virtual time) the timers.
  void letTheDustSettle();
  // Moves virtual time by the real time that passed since the last turn, a bounded step at most.
  void followRealTime();

  Computer& computer_;
  ProgramOptions options_;
  testsupport::FakePluginHost plugin_;
  testing::FakeUrlLauncher launcher_;
  testing::ManualClock clock_;
  // The network's time-outs (virtual time only): real time that passed while the service was not
  // working on an answer, a bounded step a turn.
  testing::ManualClock network_;
  runner::PendingLinkInbox inbox_;
  std::unique_ptr<runner::RunnerChannel> runnerChannel_;
  QWidget window_;
  QWidget* container_ = nullptr;
  testing::WidgetDriver driver_;
  std::vector<int> exits_;
  std::size_t userExits_ = 0;
  std::chrono::steady_clock::time_point lastTurn_ = std::chrono::steady_clock::now();
  bool watchingScreens_ = false;
  QPointer<QWidget> top_;
  QPointer<QWidget> rootPage_;
  std::unique_ptr<ApplicationRoot> root_;
};

// A signed-in phone of its own account; it speaks to the service's routes directly, never over
// the wire, so its calls are not among the program's requests.
class Phone {
 public:
  explicit Phone(Service& service);

  // The answer's JSON; a failed call fails the test.
  Json call(const std::string& method, const std::string& path, const Json& body, const std::string& pairing = {});
  // Approves the pairing that shows `code`; false when the service says no.
  bool approveCode(const QString& code);

 private:
  devbackend::HttpResponse send(const std::string& method, const std::string& path, const Json& body,
                                const std::string& pairing);

  devbackend::DevBackend& routes_;
  std::string token_;
};

// The browser: the user presses "Pay" on the payment page the program opened and takes its
// "Return to the app" link, which the browser hands back to the program (empty when the page
// did not end paid or has no link).
QString payOn(Service& service, const QUrl& page);
// The browser's user presses "Confirm" on the Telegram page the program opened; false when the
// page knows no such sign-in or it is not confirmed.
bool confirmTelegramOn(Service& service, const QUrl& page);

}  // namespace tovrin::roads
