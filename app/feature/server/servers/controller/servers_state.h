#pragma once

#include <QList>
#include <cstdint>
#include <optional>

#include "data/model/server.h"

namespace tovrin {

// The application-wide server list. Immutable; every change publishes a new state.
struct ServersState {
  enum class Kind {
    initial,  // empty list, nothing selected; counts as idle
    idle,
    loading,
    error,
  };

  Kind kind = Kind::initial;
  QList<model::Server> servers;
  std::optional<std::int64_t> selectedServerId;
  // True while a latency refresh runs and the old values are to be hidden.
  bool pingValuesHidden = false;

  bool isLoading() const { return kind == Kind::loading; }
  bool isIdle() const { return kind == Kind::idle || kind == Kind::initial; }
  // The first listed server with the selected id, or null.
  const model::Server* selectedServer() const;

  static ServersState idle(QList<model::Server> servers, std::optional<std::int64_t> selected, bool hidden) {
    return {Kind::idle, std::move(servers), selected, hidden};
  }
  static ServersState loading(QList<model::Server> servers, std::optional<std::int64_t> selected, bool hidden) {
    return {Kind::loading, std::move(servers), selected, hidden};
  }
  static ServersState error(QList<model::Server> servers, std::optional<std::int64_t> selected, bool hidden) {
    return {Kind::error, std::move(servers), selected, hidden};
  }

  friend bool operator==(const ServersState&, const ServersState&) = default;
};

}  // namespace tovrin
