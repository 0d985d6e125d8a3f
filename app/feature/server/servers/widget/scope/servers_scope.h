#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "feature/server/servers/controller/servers_controller.h"

namespace tovrin {

enum class ServersScopeAspect { servers, loading };

// Holds the application-wide ServersController above the screens that show servers. Widgets
// below it find it with controllerOf and listen to the signal of the aspect they show.
class ServersScope final : public QWidget {
  Q_OBJECT

 public:
  // Takes `child` into its layout, creates the controller and starts the first load.
  ServersScope(ServerRepository& repository, ServerPingService& pingService, Clock& clock, Timers& timers,
               QWidget* child, QWidget* parent = nullptr);
  ~ServersScope() override;

  // The nearest scope at or above `context`; std::invalid_argument "out_of_scope" when none.
  static ServersScope& controllerOf(const QWidget* context);

  const ServersState& state() const { return controller_->state(); }
  const model::Server* selectedServer() const { return state().selectedServer(); }
  bool loading() const { return state().isLoading(); }

  Future<void> fetchServers() { return controller_->fetchServers(); }
  Future<void> selectServer(std::optional<std::int64_t> id) { return controller_->selectServer(id); }
  void refreshPings() { controller_->refreshPings(); }

  ServersController& controller() { return *controller_; }

 signals:
  // Every newly published state.
  void stateChanged();
  // The list differs element by element from the one before.
  void serversChanged();
  // The state became or stopped being the loading kind.
  void loadingChanged();

 private:
  void onControllerChanged();

  std::unique_ptr<ServersController> controller_;
  std::shared_ptr<const ServersState> shown_;
};

}  // namespace tovrin
