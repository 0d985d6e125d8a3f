/*
 * Checks that a PluginRegistrar posts tasks to the platform thread and owns the plug-ins given to
 * it. The first test works with a real second thread and posts from a third; the other one puts
 * both messenger sides on the test's thread. Results come back through atomics and through a
 * vector that each plug-in writes on destruction.
 */
#include "engine/plugin_registrar.h"
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tovrin::engine;
using tovrin::enginetest::spinUntil;

namespace {

class NamedPlugin : public Plugin {
 public:
  // The vector is borrowed and must outlive the plug-in, since the destructor appends to it.
  NamedPlugin(QString name, std::vector<QString>* destroyed) : name_(std::move(name)), destroyed_(destroyed) {}
  ~NamedPlugin() override { destroyed_->push_back(name_); }

 private:
  QString name_;
  std::vector<QString>* destroyed_;
};

}  // namespace

TEST(PluginRegistrar, TaskRunnerPostsToThePlatformThreadFromAnyThread) {
  QObject gui;
  tovrin::enginetest::ContextThread platform;
  MessengerPair pair(&gui, platform.context());
  PluginRegistrar registrar("Corvel", pair.platform(), platform.context());
  EXPECT_EQ(registrar.pluginName(), "Corvel");
  EXPECT_FALSE(registrar.taskRunner().runsTasksOnCurrentThread());

  std::atomic<QThread*> ranOn{nullptr};
  std::atomic<bool> runsHere{false};
  const TaskRunner runner = registrar.taskRunner();
  std::thread worker([&] {
    runner.post([&] {
      // Stored before ranOn because the wait below ends as soon as ranOn is set.
      runsHere = runner.runsTasksOnCurrentThread();
      ranOn = QThread::currentThread();
    });
  });
  worker.join();
  ASSERT_TRUE(spinUntil([&] { return ranOn.load() != nullptr; }));
  EXPECT_EQ(ranOn.load(), platform.thread());
  EXPECT_TRUE(runsHere.load());

  // After the platform context is gone, posting is harmless and nothing runs.
  platform.destroyContext();
  bool ran = false;
  runner.post([&] { ran = true; });
  tovrin::enginetest::spinFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(ran);
}

TEST(PluginRegistrar, OwnsPluginsAndDestroysNewestFirst) {
  QObject gui;
  MessengerPair pair(&gui, &gui);
  // Declared outside the inner scope so that it survives the registrar and can be read afterwards.
  std::vector<QString> destroyed;
  {
    PluginRegistrar registrar("p", pair.platform(), &gui);
    registrar.addPlugin(std::make_unique<NamedPlugin>("first", &destroyed));
    registrar.addPlugin(std::make_unique<NamedPlugin>("second", &destroyed));
    // Adding a second plug-in must not replace or destroy the first.
    EXPECT_TRUE(destroyed.empty());
  }
  EXPECT_EQ(destroyed, (std::vector<QString>{"second", "first"}));
}
