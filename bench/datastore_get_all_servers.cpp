// getAllServers over 1,000 servers with 3 DNS rows each, including the hop to the SQL worker and
// back to the caller's event loop (budget: median <= 15 ms).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include "common/crypto/random.h"
#include "data/database/app_database.h"
#include "data/database/server_password_protector.h"
#include "data/datasources/local_sources/server_data_source.h"

namespace {

using namespace tovrin;

constexpr int kServers = 1000;
constexpr int kDnsPerServer = 3;

// Writes the count before ending the loop, so the caller can read it as soon as exec() returns.
// The source, the count and the loop belong to the caller and must outlive this coroutine.
QCoro::Task<void> fetchAll(ServerDataSourceImpl& source, qsizetype* count, QEventLoop* loop) {
  const auto servers = co_await source.getAllServers();
  *count = servers.size();
  loop->quit();
}

QCoro::Task<void> quitWhenDone(QCoro::Task<void> task, QEventLoop* loop) {
  co_await std::move(task);
  loop->quit();
}

// Fills the database in a single transaction, which avoids a commit for each of the 4,000 rows.
// The job captures by reference, which holds only because this function stays in exec() until the
// transaction is done.
void seed(db::AppDatabase& database, const db::ServerPasswordProtector& protector) {
  QEventLoop loop;
  auto task = database.transaction<void>([&](db::SqlConnection& c) {
    for (int i = 0; i < kServers; ++i) {
      // Addresses repeat every 250 servers, so servers 0 and 250 share one; the name, domain and
      // remote id stay unique. Each password is protected separately.
      auto row = db::ServersCompanion::insert(QStringLiteral("198.51.100.%1:443").arg(i % 250), QStringLiteral("Server %1").arg(i),
                                              QStringLiteral("s%1.example.com").arg(i), QStringLiteral("user"),
                                              protector.protect(QStringLiteral("password-%1").arg(i)), 1 + i % 2, 0);
      row.remoteId = std::optional<QString>(QStringLiteral("remote-%1").arg(i));
      // Even servers are managed and odd ones are not, so the list read back mixes both kinds.
      row.managed = i % 2 == 0;
      row.managedOrder = i;
      row.excludedRoutesJson = QStringLiteral("[\"10.0.0.0/8\",\"192.168.0.0/16\"]");
      row.connectionProfilesJson =
          QStringLiteral("[{\"id\":\"alt\",\"protocol\":\"http2\",\"address\":\"203.0.113.9:8443\",\"tls_name\":\"edge.example.com\"}]");
      row.loadSampledAt = std::optional<QString>(QStringLiteral("2024-05-01T10:00:00Z"));
      const auto st = db::insertStatement(database.servers(), row.toColumns());
      c.execute(st.sql, st.params);
      // Must be read before the DNS rows go in, as each insert changes the last row id and the
      // later rows would then point to the wrong parent.
      const auto id = c.lastInsertRowId();
      for (int d = 0; d < kDnsPerServer; ++d) {
        const auto dns = db::insertStatement(
            database.dnsServers(), db::DnsServersCompanion::insert(id, QStringLiteral("10.53.%1.%2").arg(d).arg(i % 250)).toColumns());
        c.execute(dns.sql, dns.params);
      }
    }
  });
  // The reply is queued, so it always arrives inside exec().
  auto waiter = quitWhenDone(std::move(task), &loop);
  loop.exec();
}

void BM_GetAllServers(benchmark::State& state) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  db::AppDatabase database(db::connect([folder] { return folder; }));
  auto protector = std::make_shared<db::AesGcmServerPasswordProtector>(
      [key = crypto::secureRandomBytes(32)] { return key; });
  // Seeding and reading share one protector, because its random key exists only in this run;
  // passwords protected under another key could not be decrypted. Seeding happens before the loop
  // and is not timed.
  seed(database, *protector);
  ServerDataSourceImpl source(database, protector);

  for (auto _ : state) {
    QEventLoop loop;
    qsizetype count = 0;
    auto task = fetchAll(source, &count, &loop);
    loop.exec();
    // Guards against a fast but incomplete read: a query that returns fewer rows would otherwise
    // look like an improvement.
    if (count != kServers) state.SkipWithError("wrong number of servers");
  }
}
// Wall-clock time covers the hop to the worker and back, and process CPU time includes the
// worker's share. Five repetitions give the aggregates, among them the median that the budget
// refers to.
BENCHMARK(BM_GetAllServers)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
