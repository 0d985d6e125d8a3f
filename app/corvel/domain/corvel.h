#pragma once

#include "common/async/broadcast.h"
#include "corvel/models/configuration.h"
#include "corvel/models/host_api_messages.h"
#include "corvel/models/query_log_row.h"

#include <optional>
#include <qcoro/qcorotask.h>

namespace tovrin::corvel {

// The application's face of the native plug-in: host-API calls with configuration records
// instead of text, and the plug-in's two event streams.
class Corvel {
 public:
  virtual ~Corvel() = default;

  virtual QCoro::Task<void> start(Configuration configuration, QString connectionKey,
                                  std::optional<AndroidPerAppSplitConfig> perAppSplitConfig, QString serverName) = 0;
  virtual QCoro::Task<void> stop() = 0;
  virtual QCoro::Task<VpnManagerState> getCurrentState() = 0;
  virtual QCoro::Task<VpnConnectionSnapshot> getCurrentConnection() = 0;
  // No configuration asks the plug-in to forget the stored one.
  virtual QCoro::Task<void> updateConfiguration(std::optional<Configuration> configuration,
                                                std::optional<QString> serverName,
                                                std::optional<AndroidPerAppSplitConfig> perAppSplitConfig) = 0;

  // Consecutive equal states are dropped; subscribes to the plug-in on the first listener and
  // stays subscribed for the life of the process.
  virtual Broadcast<VpnManagerState> states() = 0;
  // A row that cannot be read arrives as a FormatException error event; the stream goes on.
  virtual Broadcast<QueryLogRow> queryLogs() = 0;
};

}  // namespace tovrin::corvel
