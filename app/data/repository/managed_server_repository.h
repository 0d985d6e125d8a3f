#pragma once

#include "kelvo/models/server_models.h"

#include <QString>
#include <map>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tovrin {

// The service's own VPN servers in the local store, and the backend's recommended server.
class ManagedServerRepository {
 public:
  virtual ~ManagedServerRepository() = default;

  // Refreshes the catalog from the API, or from the signed mirror when the API cannot be reached;
  // raises the API's error otherwise.
  virtual QCoro::Task<void> syncFromApi() = 0;
  // True when the mirror's servers were applied; never raises.
  virtual QCoro::Task<bool> applyMirrorCatalog() = 0;
  // The number of managed servers whose host name was replaced; never raises.
  virtual QCoro::Task<int> applyHostnameAliases(std::map<QString, QString> aliases) = 0;

  // No request; never raises.
  virtual QCoro::Task<std::optional<kelvo::OptimalServerSummary>> getCachedOptimalServer() = 0;
  // Refreshes the cached recommendation when it is missing or older than 60 s; never raises.
  virtual QCoro::Task<void> refreshOptimalServerCache() = 0;
  virtual QCoro::Task<kelvo::OptimalServerSummary> fetchOptimalServer() = 0;
};

}  // namespace tovrin
