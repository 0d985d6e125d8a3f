#pragma once

// The real composition root over a temporary app-support folder, the development backend on
// loopback and the fake plug-in host: the client as a user meets it, in-process. Time is real:
// what these tests check is what shows on screen, never how long it took.

#include "data/services/network/connectivity_facility.h"
#include "data/services/diagnostics/diagnostic_report_service.h"
#include "di/app_services.h"
#include "feature/app/application_root.h"
#include "feature/app/root_app.h"
#include "platform/fake_connectivity.h"
#include "platform/fake_device_info.h"
#include "platform/key_protection.h"
#include "support/fake_plugin_host.h"
#include "support/local_backend.h"
#include "support/shell_fake_url_launcher.h"
#include "support/wait_task.h"
#include "support/widget_driver.h"
#include "widgets/navigator.h"

#include <QSslCertificate>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovrin::journey {

// What outlives one start of the client: the backend, the app-support folder and this
// machine's facts and keys.
class Machine {
 public:
  // A development backend and a folder of its own.
  Machine()
      : own_(std::make_unique<QTemporaryDir>()),
        backend_(std::make_unique<testing::LocalBackend>()),
        baseUrl_(backend_->baseUrl()),
        certificate_(backend_->certificate()),
        folder_(own_->path()),
        keys_(keyFolder(folder_)) {}
  // The backend and folder of a test in another process (a client it starts as a child).
  Machine(QString baseUrl, QByteArray certificate, QString folder)
      : baseUrl_(std::move(baseUrl)),
        certificate_(std::move(certificate)),
        folder_(std::move(folder)),
        keys_(keyFolder(folder_)) {}

  // The backend this machine runs; null for one in another process.
  testing::LocalBackend* backend() { return backend_.get(); }
  const QString& baseUrl() const { return baseUrl_; }
  const QByteArray& certificate() const { return certificate_; }
  const QString& folder() const { return folder_; }
  // A pool holding only the backend, pinned to its certificate.
  std::shared_ptr<kelvo::ApiEndpointPool> makePool() const {
    return std::make_shared<kelvo::ApiEndpointPool>(
        std::vector<QString>{},
        std::vector<kelvo::PinnedApiOrigin>{{baseUrl_, QString::fromLatin1(testing::LocalBackend::kApiHost), certificate_}});
  }

  // The user's keys in a file of the folder, as on a desktop without a key service: a later
  // process reads what an earlier one stored.
  platform::KeyProtection& keys() { return keys_; }
  // Waits until the backend has had no request for a while (bounded): the answers a client still
  // waits for have arrived. A backend of another process is not watched.
  void waitForQuietBackend() const {
    // Best effort: a backend that stays busy only makes the teardown later.
    if (backend_) (void)QTest::qWaitFor([&] { return backend_->idleFor(std::chrono::milliseconds(500)); }, 10000);
  }
  platform::FakeDeviceInfo device;

 private:
  static QString keyFolder(const QString& folder) { return folder + QStringLiteral("/keys"); }

  std::unique_ptr<QTemporaryDir> own_;
  std::unique_ptr<testing::LocalBackend> backend_;
  QString baseUrl_;
  QByteArray certificate_;
  QString folder_;
  platform::LinuxKeyProtection keys_;
};

// One start of the client on `machine`.
class ClientRun {
 public:
  // The plug-in answers on `messenger`; null: the fake plug-in host.
  explicit ClientRun(Machine& machine, std::optional<ScreenRegistry> screens = std::nullopt,
                     engine::BinaryMessenger* messenger = nullptr)
      : machine_(machine), screens_(std::move(screens)), messenger_(messenger), driver_(&window_) {
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    new QVBoxLayout(container_);
    window_.show();
  }
  ~ClientRun() {
    // Work the last step started (store reads, requests) lands before the client goes.
    QTest::qWait(200);
    machine_.waitForQuietBackend();
    // The journal's last write lands too: its worker drops the replies of jobs still queued
    // when it stops, and their callers would wait for ever.
    if (root_) testsupport::waitTask(root_->services().diagnosticReports().flush());
    root_.reset();
    // Replies of requests still on the wire land while their sinks exist.
    QTest::qWait(100);
  }

  void start() {
    AppEnvironment env;
    env.messenger = messenger_ != nullptr ? messenger_ : &plugin_.appMessenger();
    env.appSupportDir = machine_.folder();
    env.keyProtection = &machine_.keys();
    env.deviceInfo = &machine_.device;
    env.urlLauncher = &launcher_;
    env.appVersion = QStringLiteral("1.4.0");
    env.connectivity = std::make_unique<SystemConnectivityFacility>(
        std::make_unique<platform::fake::FakeConnectivityMonitor>(), false);
    const QString base = machine_.baseUrl();
    std::shared_ptr<kelvo::ApiEndpointPool> pool = machine_.makePool();
    env.makeKelvoClient = [base, pool](std::function<bool()> isConnected) {
      return std::make_shared<kelvo::KelvoClient>(base, pool, std::move(isConnected));
    };
    env.extraTrustedCertificates = {QSslCertificate(machine_.certificate(), QSsl::Der)};
    root_ = std::make_unique<ApplicationRoot>(std::move(env), container_,
                                              ApplicationRoot::Options{.exitProcess = [this](int code) {
                                                                         exits.push_back(code);
                                                                       },
                                                                       .screens = screens_});
    testsupport::waitTask(root_->start());
  }

  testing::WidgetDriver& driver() { return driver_; }
  ApplicationRoot& root() { return *root_; }
  Navigator& navigator() { return root_->app()->navigator(); }
  testsupport::FakePluginHost& plugin() { return plugin_; }
  testing::FakeUrlLauncher& launcher() { return launcher_; }
  // Whether the page on top of the navigator is, or holds, the widget `name`.
  bool onPage(const QString& name) const {
    QWidget* top = root_->app()->navigator().topRoute();
    return top != nullptr && (top->objectName() == name || top->findChild<QWidget*>(name) != nullptr);
  }

  // Guest sign-in from the login screen as a user does it: the link, the consent, a name.
  // The codes the client asked to end the process with.
  std::vector<int> exits;

  void signInAsGuest(const QString& name) {
    ASSERT_TRUE(driver_.click(QStringLiteral("login_guest_link")));
    for (const char* box : {"consent_privacy", "consent_personal_data", "consent_agreement"}) {
      ASSERT_TRUE(driver_.click(QString::fromLatin1(box)));
    }
    ASSERT_TRUE(driver_.click(QStringLiteral("consent_continue")));
    ASSERT_TRUE(driver_.type(QStringLiteral("guest_name_input"), name));
    ASSERT_TRUE(driver_.click(QStringLiteral("guest_name_continue")));
  }

 private:
  Machine& machine_;
  std::optional<ScreenRegistry> screens_;
  engine::BinaryMessenger* messenger_;
  testsupport::FakePluginHost plugin_;
  testing::FakeUrlLauncher launcher_;
  QWidget window_;
  QWidget* container_ = new QWidget(&window_);
  testing::WidgetDriver driver_;
  std::unique_ptr<ApplicationRoot> root_;
};

}  // namespace tovrin::journey
