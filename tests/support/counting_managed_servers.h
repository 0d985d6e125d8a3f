/*
 * Stands in for the managed server repository in tests: syncFromApi() raises a public counter, and
 * the other overrides finish at once with an empty, zero or false result.
 */
#pragma once

#include "data/repository/managed_server_repository.h"

namespace tovrin::testsupport {

// A managed server repository that only counts server syncs.
class CountingManagedServers final : public ManagedServerRepository {
 public:
  int syncs = 0;
  QCoro::Task<void> syncFromApi() override {
    // QCoro tasks start eagerly, so the count rises on the call itself, even before the task is
    // awaited.
    ++syncs;
    co_return;
  }
  QCoro::Task<bool> applyMirrorCatalog() override { co_return false; }
  QCoro::Task<int> applyHostnameAliases(std::map<QString, QString>) override { co_return 0; }
  QCoro::Task<std::optional<kelvo::OptimalServerSummary>> getCachedOptimalServer() override { co_return std::nullopt; }
  QCoro::Task<void> refreshOptimalServerCache() override { co_return; }
  QCoro::Task<kelvo::OptimalServerSummary> fetchOptimalServer() override { co_return {}; }
};

}  // namespace tovrin::testsupport
