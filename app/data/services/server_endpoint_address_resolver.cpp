/*
 * Answers a batch of host names with their addresses, taking what it can from cache_ and looking
 * up the rest together. resolveHosts normalises the names and sorts them into hits and misses;
 * resolveHostEntry runs one lookup under kLookupTimeout and writes the cache. A lookup that
 * succeeds is remembered even when it finds no address, whereas an error or timeout leaves the
 * cache as it was.
 */
#include "data/services/server_endpoint_address_resolver.h"

#include "common/async/future.h"
#include "common/async/task.h"
#include "common/text/text.h"

#include <QHostInfo>
#include <QSet>

#include <memory>
#include <stdexcept>

namespace tovrin {

namespace {

// Keeps the first of equal addresses and the incoming order. The scope goes before the comparison,
// so fe80::1%eth0 and fe80::1%eth1 end up as one entry.
QList<QHostAddress> distinct(const QList<QHostAddress>& addresses) {
  QList<QHostAddress> out;
  out.reserve(addresses.size());
  for (QHostAddress a : addresses) {
    // A scope ("%eth0") would make the route text unusable.
    a.setScopeId(QString());
    if (a.isNull() || out.contains(a)) continue;
    out.append(a);
  }
  return out;
}

QCoro::Task<QList<QHostAddress>> lookUpWithSystem(QString host) {
  Completer<QList<QHostAddress>> answer;
  QHostInfo::lookupHost(host, [answer](const QHostInfo& info) mutable {
    if (info.error() != QHostInfo::NoError) {
      answer.completeError(std::runtime_error("name resolution failed"));
    } else {
      answer.complete(info.addresses());
    }
  });
  co_return co_await answer.future();
}

}  // namespace

ServerEndpointAddressResolver::ServerEndpointAddressResolver(Lookup lookup, const Clock& clock, Timers& timers)
    : lookup_(std::move(lookup)), clock_(clock), timers_(timers) {}

ServerEndpointAddressResolver::Lookup ServerEndpointAddressResolver::systemLookup() { return lookUpWithSystem; }

std::optional<QString> ServerEndpointAddressResolver::normalizeHost(const QString& host) {
  QString n = text::trim(host).toLower();
  if (n.isEmpty()) return std::nullopt;
  return n;
}

// The pointer leads into cache_ and may dangle after the next insert, so use it before suspending.
// An entry expiring at 300 s is already a miss at exactly 300 s.
const ServerEndpointAddressResolver::CachedEndpointAddresses* ServerEndpointAddressResolver::cached(
    const QString& name, Instant now) const {
  const auto it = cache_.constFind(name);
  return it != cache_.constEnd() && it->expiresAt > now ? &*it : nullptr;
}

ScopedTask<ResolvedEndpointAddresses> ServerEndpointAddressResolver::resolveHosts(QStringList hosts) {
  QStringList names;
  for (const auto& host : hosts) {
    auto n = normalizeHost(host);
    if (n && !names.contains(*n)) names.append(std::move(*n));
  }

  ResolvedEndpointAddresses resolved;
  const Instant now = clock_.now();
  QStringList misses;
  for (const auto& name : names) {
    if (const auto* hit = cached(name, now)) {
      // A remembered empty answer counts as a hit: the host is left out and not asked about again
      // until the entry expires.
      if (!hit->addresses.isEmpty()) resolved.insert(name, hit->addresses);
    } else {
      misses.append(name);
    }
  }
  if (misses.isEmpty()) co_return resolved;

  std::vector<QCoro::Task<QList<QHostAddress>>> lookups;
  lookups.reserve(misses.size());
  for (const auto& name : misses) lookups.push_back(resolveHostEntry(name));
  // Through a future, which this object's end takes back: a lookup answered late resumes nothing.
  const Future<std::vector<QList<QHostAddress>>> answered = toFuture(whenAll(std::move(lookups)));
  const std::vector<QList<QHostAddress>> answers = co_await answered;
  // answers has the order of misses, so one index serves both.
  for (qsizetype i = 0; i < misses.size(); ++i) {
    if (!answers[i].isEmpty()) resolved.insert(misses[i], answers[i]);
  }
  co_return resolved;
}

ScopedTask<QList<QHostAddress>> ServerEndpointAddressResolver::resolveHostEntry(QString name) {
  // Read before the lookup, so waiting uses up lifetime: started at 10 s and answered at 10.3 s,
  // an entry expires at 310 s.
  const Instant startedAt = clock_.now();
  QList<QHostAddress> addresses;
  try {
    const Future<QList<QHostAddress>> looked = toFuture(withTimeout(lookup_(name), kLookupTimeout, timers_));
    addresses = distinct(co_await looked);
  } catch (...) {
    // Failed or too slow: no routes this time, and no memory of it, so the next start asks again.
    co_return QList<QHostAddress>{};
  }
  cache_.insert(name, CachedEndpointAddresses{addresses, startedAt + kCacheLifetime});
  co_return addresses;
}

}  // namespace tovrin
