// Drives the running client through a newcomer's whole road by object name and writes the
// wall-clock time of each step to $TOVRIN_JOURNEY_REPORT, one "<step> <ns since the epoch>" line
// each: login-painted, guest-clicked, name-confirmed, home-painted, connect-clicked,
// tunnel-launched (and tunnel-relaunched for each further attempt), adapter-up (the stand-in's
// network adapter of the last launched tunnel came up, where it can make one), connected-painted,
// disconnect-clicked, disconnected, reconnect-clicked, reconnected-painted, profile-painted,
// signed-out, exit. Checks on the way write "failed <what>" and end the client with 4; a step
// that does not come within the limit writes "timed-out <step>" and ends it with 3.
// Paints are stamped once they have been handled, as the start-up benchmark does.
// With TOVRIN_JOURNEY_UNTIL=home (=connecting, =connected) the driver stops at home (right after
// pressing connect, once the first connect is painted): it writes "resting" and from then on
// neither polls nor watches, so the client sits untouched (bench/desktop_start.sh measures it).

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <dirent.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 5ms;
constexpr auto kProcessScanInterval = 1ms;
constexpr auto kJourneyLimit = 90s;
// A person reads a page before pressing on it; the press lands on a page at rest, not while its
// first loads are still arriving.
constexpr auto kReadingPause = 1s;
constexpr const char* kTunnelProcessName = "tovrin_tunnel.e";  // the kernel keeps 15 characters
constexpr const char* kAdapterPrefix = "tovrin";
const QString kGuestName = QStringLiteral("Ada");
const QString kConnectedLabel = QStringLiteral("Connected");
const QString kDisconnectedLabel = QStringLiteral("Disconnected");

long long wallNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Report {
 public:
  explicit Report(const char* path) : file_(std::fopen(path, "w")) {}
  ~Report() {
    if (file_) std::fclose(file_);
  }
  bool ok() const { return file_ != nullptr; }
  void mark(const std::string& step, long long at = wallNanoseconds()) {
    std::lock_guard lock(mutex_);
    std::fprintf(file_, "%s %lld\n", step.c_str(), at);
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

bool insidePage(const QWidget* widget, QLatin1String page) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (w->objectName() == page) return true;
  }
  return false;
}

QWidget* visibleEnabled(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QWidget* widget : top->findChildren<QWidget*>(name)) {
      if (widget->isVisible() && widget->isEnabled()) return widget;
    }
  }
  return nullptr;
}

// The tunnel process's id, or 0 when none runs.
int tunnelProcess() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int found = 0;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == kTunnelProcessName) {
      found = std::atoi(entry->d_name);
      break;
    }
  }
  closedir(proc);
  return found;
}

// Whether a network adapter of the tunnel stand-in ("tovrin<N>") is up.
bool standinAdapterUp() {
  DIR* net = opendir("/sys/class/net");
  if (net == nullptr) return false;
  bool up = false;
  while (dirent* entry = readdir(net)) {
    if (std::strncmp(entry->d_name, kAdapterPrefix, std::strlen(kAdapterPrefix)) != 0) continue;
    std::ifstream flags(std::string("/sys/class/net/") + entry->d_name + "/flags");
    unsigned long value = 0;
    if (flags >> std::hex >> value && (value & IFF_UP) != 0) {
      up = true;
      break;
    }
  }
  closedir(net);
  return up;
}

// The configuration file a tunnel process was started with ("--config FILE"), if any.
std::string configurationOf(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream args(all);
  std::string arg;
  while (std::getline(args, arg, '\0')) {
    if (arg == "--config" && std::getline(args, arg, '\0')) return arg;
  }
  return {};
}

class JourneyDriver : public QObject {
 public:
  enum class Until { end, home, connecting, connected };
  JourneyDriver(const char* reportPath, Until until) : QObject(qApp), report_(reportPath), until_(until) {
    if (!report_.ok()) return;
    qApp->installEventFilter(this);
    connect(&poll_, &QTimer::timeout, this, &JourneyDriver::act);
    poll_.start(kPollInterval);
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] {
      report_.mark(std::string("timed-out ") + stepName(step_) + " " + describeButton());
      QCoreApplication::exit(3);
    });
    limit_.start(kJourneyLimit);
  }

  ~JourneyDriver() override {
    stopWatch_ = true;
    if (watcher_.joinable()) watcher_.join();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    const bool mainButton = widget->objectName() == QLatin1String("vpn-home-primary-button");
    if (mainButton && widget->accessibleName() != shownLabel_) {
      shownLabel_ = widget->accessibleName();
      report_.mark("button-shows " + shownLabel_.toStdString());
    }
    const bool showsConnected = mainButton && widget->accessibleName() == kConnectedLabel;
    if (step_ == Step::login && insidePage(widget, QLatin1String("root-login"))) {
      paintedThen("login-painted", Step::guestLink);
    } else if (step_ == Step::home && insidePage(widget, QLatin1String("vpn-home-screen"))) {
      paintedThen("home-painted", Step::connect);
    } else if (step_ == Step::connected && showsConnected) {
      paintedThen("connected-painted", Step::disconnect);
    } else if (step_ == Step::reconnected && showsConnected) {
      paintedThen("reconnected-painted", Step::disconnectAgain);
    }
    return false;
  }

 private:
  enum class Step {
    login, guestLink, consent, name, home, connect, connected, disconnect, disconnected, reconnect,
    reconnected, disconnectAgain, disconnectedAgain, profile, signOut, signedOut, exit, done, painting
  };

  static const char* stepName(Step step) {
    static constexpr const char* kNames[] = {
        "login", "guest-link", "consent", "name", "home", "connect", "connected", "disconnect", "disconnected",
        "reconnect", "reconnected", "disconnect-again", "disconnected-again", "profile", "sign-out", "signed-out",
        "exit", "done", "painting"};
    return kNames[static_cast<int>(step)];
  }
  static const char* stepName(const std::atomic<Step>& step) { return stepName(step.load()); }

  // What the main button showed when a step ran out, for the report.
  static std::string describeButton() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (QWidget* w : top->findChildren<QWidget*>(QStringLiteral("vpn-home-primary-button"))) {
        return QStringLiteral("(button '%1'%2%3)")
            .arg(w->accessibleName(), w->isVisible() ? QString() : QStringLiteral(" hidden"),
                 w->isEnabled() ? QString() : QStringLiteral(" disabled"))
            .toStdString();
      }
    }
    return "(no button)";
  }

  // Stamps after the paint in hand has been handled, then moves on.
  void paintedThen(const char* mark, Step next) {
    step_ = Step::painting;
    QMetaObject::invokeMethod(
        this,
        [this, mark, next] {
          report_.mark(mark);
          step_ = next;
          if ((until_ == Until::home && next == Step::connect) ||
              (until_ == Until::connected && next == Step::disconnect)) {
            rest();
          }
        },
        Qt::QueuedConnection);
  }

  // Leaves the client alone from now on.
  void rest() {
    step_ = Step::done;
    poll_.stop();
    limit_.stop();
    qApp->removeEventFilter(this);
    stopWatch_ = true;
    if (watcher_.joinable()) watcher_.join();
    report_.mark("resting");
  }

  void fail(const std::string& what) {
    step_ = Step::done;
    report_.mark("failed " + what);
    QCoreApplication::exit(4);
  }

  static bool click(const QString& name) {
    QWidget* widget = visibleEnabled(name);
    if (widget == nullptr) return false;
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    return true;
  }

  // Presses the main button once it shows `label` and takes a press.
  bool pressMainButton(const QString& label) {
    QWidget* button = visibleEnabled(QStringLiteral("vpn-home-primary-button"));
    if (button == nullptr || button->accessibleName() != label) return false;
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    return true;
  }

  // Disconnected as the user sees it, with the tunnel and its configuration file gone.
  bool fullyDisconnected() {
    QWidget* button = visibleEnabled(QStringLiteral("vpn-home-primary-button"));
    if (button == nullptr || button->accessibleName() != kDisconnectedLabel || tunnelPid_ != 0) return false;
    std::lock_guard lock(configMutex_);
    struct stat info {};
    return lastConfiguration_.empty() || ::stat(lastConfiguration_.c_str(), &info) != 0;
  }

  // True once the current step has waited `pause`.
  bool readingFor(std::chrono::milliseconds pause) {
    if (readingStep_ != step_) {
      readingStep_ = step_;
      readingSince_ = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - readingSince_ >= pause;
  }

  void act() {
    if (const std::string problem = watcherProblem(); !problem.empty()) return fail(problem);
    switch (step_) {
      case Step::guestLink:
        if (click(QStringLiteral("login_guest_link"))) {
          report_.mark("guest-clicked");
          step_ = Step::consent;
        }
        break;
      case Step::consent:
        // "Continue" opens up once every box is ticked.
        if (!consentTicked_) {
          if (visibleEnabled(QStringLiteral("consent_agreement")) == nullptr) break;
          for (const char* box : {"consent_privacy", "consent_personal_data", "consent_agreement"}) {
            click(QString::fromLatin1(box));
          }
          consentTicked_ = true;
        }
        if (click(QStringLiteral("consent_continue"))) step_ = Step::name;
        break;
      case Step::name:
        // "Continue" opens up once a name is typed.
        if (!nameTyped_) {
          QWidget* input = visibleEnabled(QStringLiteral("guest_name_input"));
          if (input == nullptr) break;
          input->setFocus(Qt::OtherFocusReason);
          QTest::keyClicks(input, kGuestName);
          nameTyped_ = true;
        }
        if (click(QStringLiteral("guest_name_continue"))) {
          report_.mark("name-confirmed");
          step_ = Step::home;
        }
        break;
      case Step::connect:
        // The button takes a press once the server list and the VPN state are known.
        if (readingFor(kReadingPause) && pressMainButton(kDisconnectedLabel)) {
          report_.mark("connect-clicked");
          step_ = Step::connected;
          if (until_ == Until::connecting) {
            rest();
            break;
          }
          watchTunnels();
        }
        break;
      case Step::disconnect:
      case Step::disconnectAgain:
        if (pressMainButton(kConnectedLabel)) {
          const bool first = step_ == Step::disconnect;
          report_.mark(first ? "disconnect-clicked" : "disconnect-again-clicked");
          step_ = first ? Step::disconnected : Step::disconnectedAgain;
        }
        break;
      case Step::disconnected:
      case Step::disconnectedAgain:
        if (fullyDisconnected()) {
          const bool first = step_ == Step::disconnected;
          report_.mark(first ? "disconnected" : "disconnected-again");
          step_ = first ? Step::reconnect : Step::profile;
        }
        break;
      case Step::reconnect:
        if (readingFor(kReadingPause) && pressMainButton(kDisconnectedLabel)) {
          report_.mark("reconnect-clicked");
          step_ = Step::reconnected;
        }
        break;
      case Step::profile:
        if (!profileOpened_) {
          profileOpened_ = click(QStringLiteral("vpn-home-profile-button"));
          break;
        }
        if (visibleEnabled(QStringLiteral("profile-account-menu-button")) != nullptr) {
          report_.mark("profile-shown");
          step_ = Step::signOut;
        }
        break;
      case Step::signOut:
        if (click(QStringLiteral("profile-account-sign-out"))) {
          step_ = Step::signedOut;
        } else if (!accountMenuOpened_) {
          accountMenuOpened_ = click(QStringLiteral("profile-account-menu-button"));
        }
        break;
      case Step::signedOut:
        if (visibleEnabled(QStringLiteral("login_guest_link")) != nullptr &&
            visibleEnabled(QStringLiteral("profile-screen")) == nullptr) {
          report_.mark("signed-out");
          step_ = Step::exit;
        }
        break;
      case Step::exit:
        exitThroughTray();
        break;
      default:
        break;
    }
  }

  // Tunnels are other processes: a thread watches for them so the client's loop is not slowed.
  // Each attempt launches its own; each is stamped, and its configuration file must be private.
  void watchTunnels() {
    watcher_ = std::thread([this] {
      int last = 0;
      bool first = true;
      bool adapterSeen = true;
      while (!stopWatch_) {
        const int pid = tunnelProcess();
        if (pid != 0 && pid != last) {
          // A process seen between its fork and its exec, or already ending, shows no arguments
          // yet or any more: look again on the next scan.
          if (configurationOf(pid).empty()) {
            std::this_thread::sleep_for(kProcessScanInterval);
            continue;
          }
          report_.mark(first ? "tunnel-launched" : "tunnel-relaunched");
          first = false;
          adapterSeen = false;
          checkConfiguration(pid);
        }
        if (pid != 0 && !adapterSeen && standinAdapterUp()) {
          report_.mark("adapter-up");
          adapterSeen = true;
        }
        if (pid != 0) last = pid;
        tunnelPid_ = pid;
        std::this_thread::sleep_for(kProcessScanInterval);
      }
    });
  }

  void checkConfiguration(int pid) {
    const std::string path = configurationOf(pid);
    struct stat info {};
    std::lock_guard lock(configMutex_);
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
      problem_ = "configuration-missing";
    } else if ((info.st_mode & 0777) != 0600) {
      char mode[16];
      std::snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(info.st_mode & 0777));
      problem_ = std::string("configuration-mode ") + mode;
    }
    lastConfiguration_ = path;
  }

  std::string watcherProblem() {
    std::lock_guard lock(configMutex_);
    return problem_;
  }

  void exitThroughTray() {
    step_ = Step::done;
    report_.mark("exit");
    stopWatch_ = true;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(top)) {
        if (auto* exitAction = menu->findChild<QAction*>(QStringLiteral("tray-exit"))) {
          exitAction->trigger();
          return;
        }
      }
    }
    fail("no-tray-exit");
  }

  Report report_;
  const Until until_;
  QTimer poll_;
  QTimer limit_;
  std::atomic<Step> step_ = Step::login;
  bool consentTicked_ = false;
  bool nameTyped_ = false;
  bool profileOpened_ = false;
  bool accountMenuOpened_ = false;
  Step readingStep_ = Step::done;
  std::chrono::steady_clock::time_point readingSince_;
  QString shownLabel_;
  std::thread watcher_;
  std::atomic<bool> stopWatch_ = false;
  std::atomic<int> tunnelPid_ = 0;
  std::mutex configMutex_;
  std::string lastConfiguration_;
  std::string problem_;
};

void startJourney() {
  const char* report = std::getenv("TOVRIN_JOURNEY_REPORT");
  if (report == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  const char* until = std::getenv("TOVRIN_JOURNEY_UNTIL");
  const std::string rest = until == nullptr ? "" : until;
  const auto at = rest == "home"        ? JourneyDriver::Until::home
                  : rest == "connecting" ? JourneyDriver::Until::connecting
                  : rest == "connected" ? JourneyDriver::Until::connected
                                        : JourneyDriver::Until::end;
  new JourneyDriver(report, at);  // the application owns it
}
Q_COREAPP_STARTUP_FUNCTION(startJourney)

}  // namespace
}  // namespace tovrin
