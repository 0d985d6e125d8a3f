#include "road.h"

#include "plugin_world.h"

#include "data/services/network/connectivity_facility.h"
#include "feature/app/root_app.h"
#include "feature/app/tray/tray_controller.h"
#include "feature/vpn/vpn_scope.h"
#include "feature/vpn_home/vpn_home_screen.h"
#include "platform/fake_connectivity.h"
#include "support/wait_task.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace tovrin::roads {
namespace {

// Each turn of a wait on virtual time fires what fell due; time itself stands.
constexpr auto kTurn = 5ms;
// The most the program's time moves in one turn: a turn a loaded machine stalled (a slow
// sync, a starved process) must not land whole on a wait that its answer, queued meanwhile,
// would have ended in the next turn.
constexpr std::chrono::milliseconds kLongestStep = 100ms;
// The most the network's time-outs move in one turn.
constexpr std::chrono::milliseconds kLongestNetworkStep = 200ms;
// After the program: the network's time moves on in these steps until every time-out fell due.
constexpr auto kNetworkDrainStep = 1s;
constexpr int kNetworkDrainSteps = 10;
// After a road, answers still on their way land before the program goes.
constexpr auto kQuietBackend = 300ms;
constexpr auto kQuietLimit = 10s;
// After a teardown, virtual time moves on so that what waited on the program's timers wakes.
constexpr auto kAfterTeardownStep = 30s;
constexpr int kAfterTeardownSteps = 10;

QString keyFolder(const QString& folder) { return folder + QStringLiteral("/keys"); }

}  // namespace

Service::Service(devbackend::DevBackendOptions options)
    : backend_(std::make_unique<testing::LocalBackend>(std::move(options))),
      baseUrl_(backend_->baseUrl()),
      certificate_(backend_->certificate()) {}

Service::Service(QString baseUrl, QByteArray certificate)
    : baseUrl_(std::move(baseUrl)), certificate_(std::move(certificate)) {}

kelvo::ApiEndpoints Service::endpoints() const {
  return kelvo::ApiEndpoints{
      baseUrl_, {}, {{baseUrl_, QString::fromLatin1(testing::LocalBackend::kApiHost), certificate_}}, {}};
}

Instant Service::now() const {
  const auto at = backend_ ? backend_->now() : std::chrono::system_clock::now();
  return Instant::fromMicros(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

bool Service::quiet() const { return !backend_ || backend_->idleFor(kQuietBackend); }

bool Service::quietButTheHeld() const { return !backend_ || backend_->idleButTheHeldFor(kQuietBackend); }

std::size_t Service::count(const std::string& method, const std::string& path) const {
  return clientPorts(method, path).size();
}

std::vector<int> Service::clientPorts(const std::string& method, const std::string& path) const {
  const std::string full = std::string(devbackend::DevBackend::kApiPrefix) + path;
  std::vector<int> ports;
  for (const devbackend::HttpRequest& request : backend_->requests()) {
    if (request.method == method && request.path == full) ports.push_back(request.remotePort);
  }
  return ports;
}

Computer::Computer(Service& service)
    : service_(service), own_(std::make_unique<QTemporaryDir>()), folder_(own_->path()), keys_(keyFolder(folder_)) {}

Computer::Computer(Service& service, QString folder)
    : service_(service), folder_(std::move(folder)), keys_(keyFolder(folder_)) {}

Program::Program(Computer& computer, ProgramOptions options)
    : computer_(computer),
      options_(std::move(options)),
      clock_(computer.service().now()),
      network_(computer.service().now()),
      driver_(&window_) {
  auto* layout = new QVBoxLayout(&window_);
  layout->setContentsMargins(0, 0, 0, 0);
  container_ = new QWidget(&window_);
  layout->addWidget(container_);
  new QVBoxLayout(container_);
  driver_.setEachTurn([this] { turned(); });
  if (options_.virtualTime) driver_.setWaitClock([this] { return clock_.monotonic(); });
  // The runner's side of its channel, on the platform thread as in the program.
  if (options_.startLink) inbox_.setPending(options_.startLink->toStdString());
  if (options_.runnerChannel) {
    runOnPlatform([this] {
      runnerChannel_ = std::make_unique<runner::RunnerChannel>(platformMessenger(), platformContext(), inbox_);
    });
  }
  window_.resize(390, 780);
  window_.show();
}

Program::~Program() {
  if (root_) {
    // What the last step started (store reads, requests) lands before the program goes.
    QTest::qWait(200);
    (void)QTest::qWaitFor([&] { return computer_.service().quiet(); }, int(std::chrono::milliseconds(kQuietLimit).count()));
    // The journal's worker drops the replies of jobs still queued when it stops.
    try {
      testsupport::waitTask(root_->services().diagnosticReports().flush());
    } catch (const std::exception&) {
      // A disk the road made refuse writes refuses the last batch too; the program said so.
    }
    root_.reset();
    // Replies of requests still on the wire land while their sinks exist; what no reply ends
    // ends by its time-out.
    QTest::qWait(100);
    if (options_.virtualTime) {
      for (int i = 0; i < kNetworkDrainSteps; ++i) {
        network_.advance(kNetworkDrainStep);
        QTest::qWait(int(kTurn.count()));
      }
    }
  }
  if (runnerChannel_) runOnPlatform([this] { runnerChannel_.reset(); });
}

engine::BinaryMessenger& Program::platformMessenger() {
  return options_.realPlugin ? options_.realPlugin->platformMessenger() : plugin_.platformMessenger();
}

QObject* Program::platformContext() {
  return options_.realPlugin ? options_.realPlugin->platformContext() : plugin_.platformContext();
}

void Program::runOnPlatform(const std::function<void()>& work) {
  QMetaObject::invokeMethod(platformContext(), work, Qt::BlockingQueuedConnection);
}

void Program::start() {
  AppEnvironment env;
  env.messenger = options_.realPlugin ? &options_.realPlugin->appMessenger() : &plugin_.appMessenger();
  env.appSupportDir = computer_.folder();
  // The fake plug-in writes nothing; it is named as where a real one would.
  env.tunnelConfigFolder = options_.realPlugin ? QString::fromStdString(options_.realPlugin->paths().tempDirectory)
                                               : computer_.folder() + QStringLiteral("/tmp");
  env.fileSystem = options_.files;
  env.keyProtection = &computer_.keys();
  env.deviceInfo = &computer_.device;
  env.urlLauncher = &launcher_;
  env.appVersion = QStringLiteral("1.4.0");
  if (options_.virtualTime) {
    env.clock = &clock_;
    env.timers = &clock_;
    env.networkTimers = &network_;
    env.probeThread = false;
  }
  env.connectivity = std::make_unique<SystemConnectivityFacility>(
      std::make_unique<platform::fake::FakeConnectivityMonitor>(), false);
  env.apiEndpoints = computer_.service().endpoints();
  // The catalog's servers answer latency probes with the backend's certificate.
  env.extraTrustedCertificates = {QSslCertificate(computer_.service().certificate(), QSsl::Der)};
  root_ = std::make_unique<ApplicationRoot>(
      std::move(env), container_,
      ApplicationRoot::Options{.exitProcess = [this](int code) { exits_.push_back(code); }});
  auto started = root_->start();
  while (!started.isReady()) spin();
  testsupport::waitTask(std::move(started));
}

void Program::spin() {
  QTest::qWait(int(kTurn.count()));
  turned();
}

void Program::turned() {
  if (options_.virtualTime) followRealTime();
  if (options_.watch == nullptr) return;
  if (root_ && root_->app() != nullptr && !watchingScreens_) watchScreens();
  options_.watch->pollRequests();
  if (!root_) return;
  if (const std::optional<Teardown> due = options_.watch->teardownDue()) {
    tearDown(*due);
    throw RoadAbandoned();
  }
}

void Program::watchScreens() {
  watchingScreens_ = true;
  QObject::connect(&navigator(), &Navigator::routesChanged, &window_, [this] { routesChanged(); });
  routesChanged();
}

void Program::routesChanged() {
  if (!root_ || root_->app() == nullptr) return;
  Navigator& routes = navigator();
  QWidget* top = routes.topRoute();
  if (routes.depth() == 1) rootPage_ = top;
  if (top == nullptr || top == top_) return;
  top_ = top;
  options_.watch->screenOnTop(routeName(top));
}

void Program::tearDown(Teardown what) {
  QWidget* screen = nullptr;
  if (what != Teardown::root && root_->app() != nullptr) {
    screen = what == Teardown::topScreen ? navigator().topRoute() : rootPage_.data();
  }
  // Before the navigator holds a route (a request of the start), only the whole root can go.
  if (screen != nullptr) {
    delete screen;
  } else {
    root_.reset();
  }
  options_.watch->release();
  letTheDustSettle();
}

void Program::letTheDustSettle() {
  QTest::qWait(100);
  (void)QTest::qWaitFor([&] { return computer_.service().quiet(); }, int(std::chrono::milliseconds(kQuietLimit).count()));
  if (options_.virtualTime) {
    for (int i = 0; i < kAfterTeardownSteps; ++i) {
      computer_.service().jump(kAfterTeardownStep);
      clock_.advance(kAfterTeardownStep);
      network_.advance(kAfterTeardownStep);
      QTest::qWait(int(kTurn.count()));
    }
  }
  QTest::qWait(100);
}

void Program::followRealTime() {
  const auto now = std::chrono::steady_clock::now();
  const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTurn_);
  // Whole milliseconds on both sides, so the program's and the service's clocks stay together.
  const std::chrono::milliseconds step = std::min(passed, kLongestStep);
  clock_.advance(step);
  computer_.service().jump(step);
  // A loaded machine may take long over an answer, and a road that holds one orders the answers
  // on purpose: neither is a silent service the program should give up on. A long turn (a wait
  // that did not turn) counts as one step, not as the whole wait landing on a request just sent.
  if (!computer_.service().working()) network_.advance(std::min(passed, kLongestNetworkStep));
  lastTurn_ += passed;
}

bool Program::clear(const QString& name) {
  QWidget* field = driver_.waitFor(name);
  if (field == nullptr) return false;
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  return true;
}

bool Program::waitQuietly(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return driver_.waitQuietly(condition, limit);
}

bool Program::waitGone(const QString& name) {
  return driver_.waitUntil([&] { return driver_.find(name) == nullptr; }, testing::WidgetDriver::kDefaultWait,
                           QStringLiteral("no ") + name);
}

QString Program::snackText() const {
  if (!root_ || root_->app() == nullptr) return {};
  CustomSnackBar* bar = root_->app()->navigator().messenger().current();
  if (bar == nullptr) return {};
  QStringList texts;
  for (QLabel* label : bar->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts << label->text();
  }
  return texts.join(u'\n');
}

bool Program::waitForSnack(const QString& part) {
  return driver_.waitUntil([&] { return snackText().contains(part); }, testing::WidgetDriver::kDefaultWait,
                           QStringLiteral("a snack bar saying ") + part);
}

void Program::signInAsGuest(const QString& name) {
  ASSERT_TRUE(click(QStringLiteral("login_guest_link")));
  // The consent is asked for once per installation.
  ASSERT_TRUE(waitUntil([&] { return sees(QStringLiteral("consent_privacy")) || sees(QStringLiteral("guest_name_input")); }));
  if (sees(QStringLiteral("consent_privacy"))) {
    for (const char* box : {"consent_privacy", "consent_personal_data", "consent_agreement", "consent_continue"}) {
      ASSERT_TRUE(click(QString::fromLatin1(box)));
    }
  }
  ASSERT_TRUE(type(QStringLiteral("guest_name_input"), name));
  ASSERT_TRUE(click(QStringLiteral("guest_name_continue")));
}

void Program::advance(std::chrono::milliseconds by) {
  followRealTime();
  computer_.service().jump(by);
  clock_.advance(by);
  QTest::qWait(int(kTurn.count()));
  turned();
}

bool Program::advanceUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                           std::chrono::milliseconds step, const QString& what) {
  std::chrono::milliseconds moved{0};
  while (!condition()) {
    if (moved >= limit) {
      ADD_FAILURE() << "moved virtual time by " << moved.count() << " ms"
                    << (what.isEmpty() ? std::string() : " waiting for '" + what.toStdString() + "'")
                    << "; visible: " << driver_.visibleNames().join(QStringLiteral(", ")).toStdString();
      return false;
    }
    // Replies on their way land before time moves on.
    QTest::qWait(int(kTurn.count()));
    turned();
    if (condition()) break;
    computer_.service().jump(step);
    clock_.advance(step);
    moved += step;
  }
  return true;
}

void Program::openLink(const QString& link) {
  ASSERT_NE(runnerChannel_, nullptr);
  const std::string text = link.toStdString();
  runOnPlatform([this, text] { runnerChannel_->handleIncomingDeepLink(text); });
}

TrayController* Program::tray() {
  (void)waitUntil([&] { return root_->tray() != nullptr; }, testing::WidgetDriver::kDefaultWait, QStringLiteral("tray"));
  return root_->tray();
}

void Program::exitFromTray() {
  ASSERT_NE(tray(), nullptr);
  QAction* exit = tray()->menu().findChild<QAction*>(QStringLiteral("tray-exit"));
  ASSERT_NE(exit, nullptr);
  ++userExits_;
  exit->trigger();
}

Navigator& Program::navigator() { return root_->app()->navigator(); }

VpnScope& Program::vpn() { return *root_->vpnScope(); }

bool Program::onPage(const QString& name) {
  if (!root_ || root_->app() == nullptr) return false;
  QWidget* top = navigator().topRoute();
  return top != nullptr && (top->objectName() == name || top->findChild<QWidget*>(name) != nullptr);
}

Phone::Phone(Service& service) : routes_(service.routes()) {
  const Json answer = call("POST", "/auth/device/login", Json{{"uid", "phone-1"}, {"platform", "android"}, {"model", "Phone"}});
  token_ = answer.at("data").at("token").get<std::string>();
}

devbackend::HttpResponse Phone::send(const std::string& method, const std::string& path, const Json& body,
                                     const std::string& pairing) {
  devbackend::HttpRequest request;
  request.method = method;
  request.path = std::string(devbackend::DevBackend::kApiPrefix) + path;
  request.body = body.dump();
  request.headers.push_back({"Content-Type", "application/json"});
  if (!token_.empty()) request.headers.push_back({"Authorization", "Bearer " + token_});
  if (!pairing.empty()) request.headers.push_back({"X-Pairing-Token", pairing});
  return routes_.handle(request);
}

Json Phone::call(const std::string& method, const std::string& path, const Json& body, const std::string& pairing) {
  const devbackend::HttpResponse response = send(method, path, body, pairing);
  EXPECT_LT(response.status, 300) << path << " " << response.body;
  return json::parse(response.body.empty() ? "{}" : response.body);
}

bool Phone::approveCode(const QString& code) {
  return send("POST", "/me/devices/pairings/approve-by-code", Json{{"short_code", code.toStdString()}}, {}).status < 300;
}

namespace {

// A development page as the browser gets it.
devbackend::HttpResponse openPage(Service& service, const QUrl& page) {
  devbackend::HttpRequest request;
  request.method = "GET";
  request.path = page.path().toStdString();
  return service.routes().handle(request);
}

// What the page says once the user's step went through, or none.
std::optional<std::string> pageAfter(Service& service, const QUrl& page, const std::string& button) {
  // A walk taken again finds the step done already and the button gone: the page then tells.
  (void)service.backend().press(page.path().toStdString(), button);
  const devbackend::HttpResponse answer = openPage(service, page);
  if (answer.status >= 300) return std::nullopt;
  return answer.body;
}

}  // namespace

QString payOn(Service& service, const QUrl& page) {
  const auto body = pageAfter(service, page, "Pay");
  if (!body || body->find("Paid.") == std::string::npos) return {};
  const QRegularExpressionMatch href =
      QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(QString::fromStdString(*body));
  return href.hasMatch() ? href.captured(1) : QString();
}

bool confirmTelegramOn(Service& service, const QUrl& page) {
  const auto body = pageAfter(service, page, "Confirm");
  return body && body->find("Confirmed as") != std::string::npos;
}

}  // namespace tovrin::roads
