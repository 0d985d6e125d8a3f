// The VPN settings repository hands settings to and from its source unchanged.
#include "data/datasources/local_sources/settings_data_source.h"
#include "data/repository/settings_repository.h"

#include "support/wait_task.h"

#include <gtest/gtest.h>

using namespace tovrin;
using tovrin::testsupport::waitTask;

namespace {

// Keeps the settings in memory and starts out empty, so a read fails until the first write, and
// each write replaces the whole value.
class MemorySettingsSource final : public SettingsDataSource {
 public:
  std::optional<model::LocalVpnSettings> stored;
  QCoro::Task<model::LocalVpnSettings> getLocalVpnSettings() override {
    // Raised inside the coroutine, so the exception travels in the task and surfaces where the
    // task is awaited.
    if (!stored) throw SettingsTypeException("settings row is not a list");
    co_return *stored;
  }
  QCoro::Task<void> setLocalVpnSettings(model::LocalVpnSettings settings) override {
    stored = std::move(settings);
    co_return;
  }
};

TEST(SettingsRepositoryTest, ReadsBackExactlyWhatWasStoredAndPassesFailuresOn) {
  MemorySettingsSource source;
  SettingsRepositoryImpl repository(source);
  // Has to run before the first write, while the source still refuses to answer.
  EXPECT_THROW(waitTask(repository.getLocalVpnSettings()), SettingsTypeException);

  model::LocalVpnSettings settings;
  settings.routingDefaultMode = model::RoutingMode::vpn;
  settings.bypassRules = {};  // no default bypass is added back on this platform
  settings.vpnRules = {QStringLiteral("example.org")};
  waitTask(repository.setLocalVpnSettings(settings));
  // Compares the whole struct, so a rule added, dropped or reordered in either direction fails
  // here.
  EXPECT_EQ(waitTask(repository.getLocalVpnSettings()), settings);
}

}  // namespace
