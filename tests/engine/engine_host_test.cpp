/*
 * Takes an EngineHost through launch, first frame, messaging, shutdown and failed launches, mostly
 * against a small test library. That library leaves its widget, its arguments and a scoped object
 * on the host's view as children and properties, and the tests read them back to learn what
 * happened on the app side. Handlers and plug-ins are registered through runOnPlatformThread()
 * before launch(), so they exist when the library sends its first message. Frames and replies
 * arrive through the event loop, so the tests spin it while they wait.
 */
#include "engine/app_entry.h"
#include "engine/engine_host.h"
#include "engine_test_util.h"

#include <QEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QThread>
#include <QVBoxLayout>
#include <QVariant>

#include <gtest/gtest.h>

using namespace tovrin::engine;
using tovrin::enginetest::spinUntil;

namespace {

// The arguments reach the library's entry function; "fail" among them makes it return 3 instead of
// building its widget. Tests for broken projects start from this one and change a field.
EngineProject testProject(QStringList arguments = {}) {
  EngineProject project;
  project.dataFolder = QStringLiteral(ENGINE_TEST_APP_DIR);
  project.appLibraryName = QStringLiteral("engine_test_app.so");
  project.entryArguments = std::move(arguments);
  return project;
}

// Writes down when it is destroyed and on which thread.
class RecordingPlugin : public Plugin {
 public:
  // Both targets are borrowed and written in the destructor, so they must outlive the plug-in.
  RecordingPlugin(std::vector<QString>* log, QThread** thread) : log_(log), thread_(thread) {}
  ~RecordingPlugin() override {
    log_->push_back("plugin");
    *thread_ = QThread::currentThread();
  }

 private:
  std::vector<QString>* log_;
  QThread** thread_;
};

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  // The widget owns the counter as its child, so a plain new at the call site needs no delete.
  explicit PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // The base filter returns false, so the counted event still reaches the widget and it paints
    // as usual.
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

TEST(EngineHost, LaunchesTheLibraryAndReportsTheFirstFrame) {
  // Embedded as the program's window embeds it; the window goes after the host.
  QWidget window;
  new QVBoxLayout(&window);
  window.resize(100, 100);
  EngineHost host(testProject({"--flag", "tovrin://x"}));
  window.layout()->addWidget(host.view());
  host.runOnPlatformThread([&] {
    // Registered before launch because the library sends "test/ping" while it starts; a channel
    // without a handler would answer empty.
    PluginRegistrar& registrar = host.registrarForPlugin("Test");
    registrar.messenger().setMessageHandler("test/ping", [](const QByteArray& m, MessageReply reply) {
      // The thread's name travels in the reply, so "hello" comes back as "hello@platform" when the
      // handler ran where it should.
      reply(m + (QThread::currentThread()->objectName() == "platform" ? "@platform" : "@elsewhere"));
    });
  });
  // The spy is attached before launch() so that an early signal is counted too.
  QSignalSpy frames(&host, &EngineHost::firstFrame);
  ASSERT_TRUE(host.launch()) << host.errorString().toStdString();

  auto* screen = host.view()->findChild<QWidget*>("testApp");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->property("arguments").toStringList(), (QStringList{"--flag", "tovrin://x"}));

  // The view is hidden (no window shows it yet), and the first frame still comes, without the
  // content being painted where nobody sees it: the window that shows it paints it.
  auto* counter = new PaintCounter(screen);
  ASSERT_TRUE(spinUntil([&] { return frames.count() == 1; }));
  EXPECT_TRUE(host.hasDrawnFrame());
  EXPECT_EQ(counter->paints, 0);
  // Asking for another frame must not repeat the signal: the count stays at 1 after 20 ms of
  // events.
  host.scheduleFrame();
  tovrin::enginetest::spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(frames.count(), 1);
  window.show();
  EXPECT_TRUE(spinUntil([&] { return counter->paints > 0; }));

  // The app asked the plug-in side at start; the plug-in side can ask the app.
  ASSERT_TRUE(spinUntil([&] { return screen->property("pingReply").isValid(); }));
  EXPECT_EQ(screen->property("pingReply").toByteArray(), QByteArray("hello@platform"));
  QObject gui;
  std::optional<QByteArray> reply;
  // The opposite direction: the library's handler puts "app:" in front of the message, so "x"
  // returns as "app:x".
  host.platformMessenger().send("test/app", "x", &gui, [&](const QByteArray& bytes) { reply = bytes; });
  ASSERT_TRUE(spinUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(*reply, QByteArray("app:x"));
}

TEST(EngineHost, ShutsDownAppThenPluginsThenThePlatformThread) {
  std::vector<QString> log;
  QThread* pluginDiedOn = nullptr;
  // Held by pointer so that shutdown() can be checked while the host, and with it the thread
  // object, is still there to ask.
  auto host = std::make_unique<EngineHost>(testProject());
  QThread* platformThread = host->platformThread();
  host->runOnPlatformThread([&] {
    host->registrarForPlugin("Test").addPlugin(std::make_unique<RecordingPlugin>(&log, &pluginDiedOn));
  });
  ASSERT_TRUE(host->launch());
  // The library parents this object to its app scope, so its destruction marks the end of the app
  // side. QPointer turns null once its object is deleted, which the check on the screen below
  // relies on.
  QPointer<QObject> appObject = host->view()->property("appObject").value<QObject*>();
  QPointer<QWidget> screen = host->view()->findChild<QWidget*>("testApp");
  ASSERT_TRUE(appObject && screen);
  // Connected without a context object, so the lambda runs directly inside the object's
  // destruction and the log keeps the true order.
  QObject::connect(appObject, &QObject::destroyed, [&] { log.push_back("app"); });

  host->shutdown();
  EXPECT_EQ(log, (std::vector<QString>{"app", "plugin"}));
  EXPECT_EQ(pluginDiedOn, platformThread);
  EXPECT_TRUE(platformThread->isFinished());
  EXPECT_FALSE(screen);
  // Destroying a host that has already been shut down must work as well.
  host.reset();
}

TEST(EngineHost, FailsToLaunchWithAReason) {
  EngineProject missing = testProject();
  missing.dataFolder = "/nonexistent/data";
  EngineHost noLibrary(missing);
  EXPECT_FALSE(noLibrary.launch());
  // The reason must show the full path, folder and library name joined, not the name alone.
  EXPECT_TRUE(noLibrary.errorString().contains("/nonexistent/data/engine_test_app.so"));

  // This case is about the entry symbol, so the message must name that symbol and not a file.
  EngineProject withoutEntry;
  withoutEntry.dataFolder = QStringLiteral(ENGINE_TEST_BIN_DIR);
  withoutEntry.appLibraryName = "libengine.so";
  EngineHost noEntry(withoutEntry);
  EXPECT_FALSE(noEntry.launch());
  EXPECT_TRUE(noEntry.errorString().contains(kAppEntrySymbol));

  EngineHost refused(testProject({"fail"}));
  QSignalSpy frames(&refused, &EngineHost::firstFrame);
  EXPECT_FALSE(refused.launch());
  // The 3 is the value the library's entry function returned.
  EXPECT_TRUE(refused.errorString().contains("3"));
  // Gives a frame that should not come 20 ms in which to show up.
  tovrin::enginetest::spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(frames.count(), 0);
}

TEST(EngineHost, RealAppLibraryShowsTheDarkPlaceholder) {
  EngineProject project;
  project.dataFolder = QStringLiteral(ENGINE_TEST_BIN_DIR "/data");
  EngineHost host(project);
  ASSERT_TRUE(host.launch()) << host.errorString().toStdString();
  // The application shows its start-up placeholder before anything else is ready.
  ASSERT_NE(host.view()->findChild<QWidget*>("startup-placeholder"), nullptr);

  host.view()->resize(390, 780);
  // grab() renders the view into an image without a window being shown.
  const QImage frame = host.view()->grab().toImage();
  const QColor corner = frame.pixelColor(5, 5);
  // Lightness runs from 0 to 255: a grey of 32 passes, one of 48 does not.
  EXPECT_LT(corner.lightness(), 40);
}
