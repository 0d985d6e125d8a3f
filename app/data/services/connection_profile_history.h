#pragma once

#include "common/json/json.h"
#include "common/time/clock.h"
#include "data/model/server.h"
#include "data/model/server_connection_profile.h"

#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <cstdint>

namespace tovrin {

class PreferencesStore;

// Remembers, per network type and server, which connection profile last connected, so the next
// connect on that network tries it first. Keeps nothing in memory: every call reads the store.
// The store reads from memory, so the calls are synchronous.
class ConnectionProfileHistory {
 public:
  static constexpr char kPreferenceKey[] = "connection_profile_success_v1";
  static constexpr int kMaxEntries = 32;
  static constexpr std::chrono::milliseconds kLifetime = std::chrono::hours(24 * 7);
  static constexpr std::chrono::milliseconds kRecentWindow = std::chrono::minutes(30);

  ConnectionProfileHistory(PreferencesStore& store, const Clock& clock) : store_(store), clock_(clock) {}

  // Records that `profile` connected `server` on `networkType`. Only Wi-Fi, cellular and
  // Ethernet are remembered. Never fails: an unreadable store or history is left alone.
  void remember(const model::Server& server, const model::ServerConnectionProfile& profile,
                const QString& networkType);

  // The server's effective profiles with the one that last connected on this network first.
  QList<model::ServerConnectionProfile> ordered(const model::Server& server, const QString& networkType) const;

  // Ids of the servers that connected on this network within the last 30 minutes.
  QSet<std::int64_t> recentlySuccessfulServers(const QList<model::Server>& servers,
                                               const QString& networkType) const;

  // "<network type>:<remote id>" or "<network type>:local:<id>".
  static QString memberName(const model::Server& server, const QString& networkType);
  static bool isRememberedNetworkType(const QString& networkType);

 private:
  // The alive members, in stored order. Throws when the stored text is not JSON.
  Json load() const;

  PreferencesStore& store_;
  const Clock& clock_;
};

}  // namespace tovrin
