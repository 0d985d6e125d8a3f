#pragma once

#include "common/async/lifetime_scope.h"
#include "common/time/clock.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin {

// Normalised host name to its addresses; a host without an address is absent.
using ResolvedEndpointAddresses = QMap<QString, QList<QHostAddress>>;

// Resolves the host names of server endpoints, each lookup bounded, answers cached for a while.
// One per process, shared by every start, owned by the dependency wiring.
class ServerEndpointAddressResolver {
 public:
  static constexpr std::chrono::seconds kCacheLifetime{300};
  static constexpr std::chrono::milliseconds kLookupTimeout{350};

  // The system's name resolution of one host to its IPv4 and IPv6 addresses; fails on error.
  using Lookup = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

  ServerEndpointAddressResolver(Lookup lookup, const Clock& clock, Timers& timers);

  // Never fails: a host that cannot be resolved within the bound is simply absent. Cached
  // answers come back without suspending. Ends with this object, whatever the lookups do later.
  ScopedTask<ResolvedEndpointAddresses> resolveHosts(QStringList hosts);

  // Trimmed and lower-cased, or nothing when that is empty.
  static std::optional<QString> normalizeHost(const QString& host);

  // The operating system's resolver.
  static Lookup systemLookup();

  LifetimeScope& lifetimeScope() { return lifetime_; }

 private:
  struct CachedEndpointAddresses {
    QList<QHostAddress> addresses;
    Instant expiresAt;
  };

  const CachedEndpointAddresses* cached(const QString& name, Instant now) const;
  ScopedTask<QList<QHostAddress>> resolveHostEntry(QString name);

  Lookup lookup_;
  const Clock& clock_;
  Timers& timers_;
  // Never pruned: the managed catalog holds a handful of names.
  QHash<QString, CachedEndpointAddresses> cache_;
  LifetimeScope lifetime_;
};

}  // namespace tovrin
