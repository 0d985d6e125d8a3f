// Writing a managed catalog of 1,000 servers with 3 connection profiles each (plus rules and DNS
// rows) as one transaction on the SQL worker, including the hop back to the caller's event loop
// (budget: <= 100 ms). Iterations alternate between two catalogs that share half their ids, so
// every run updates, inserts and deletes rows.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTemporaryDir>

#include "common/crypto/random.h"
#include "data/database/app_database.h"
#include "data/database/server_password_protector.h"
#include "data/services/catalog/managed_catalog_writer.h"

namespace {

using namespace tovrin;

constexpr int kServers = 1000;

// Builds kServers entries numbered from shift. With 0 the ids run from srv-0 to srv-999, with 500
// from srv-500 to srv-1499, so the two lists have srv-500 to srv-999 in common.
std::vector<kelvo::ManagedServer> catalog(int shift) {
  std::vector<kelvo::ManagedServer> out;
  for (int i = 0; i < kServers; ++i) {
    const int n = i + shift;
    Json profiles = Json::array();
    for (int p = 0; p < 3; ++p) {
      profiles.push_back(Json{{"id", "p" + std::to_string(p)},
                              {"protocol", p == 0 ? "http3" : "http2"},
                              {"address", "203.0.113." + std::to_string(p) + ":443"},
                              {"tls_name", "edge" + std::to_string(p) + ".example.com"}});
    }
    // The number is split over the last two parts of the address to keep each below 250: server
    // 1234 gets 198.51.4.234.
    const Json server{{"id", "srv-" + std::to_string(n)},
                      {"name", "Server " + std::to_string(n)},
                      {"hostname", "s" + std::to_string(n) + ".example.com"},
                      {"address", "198.51." + std::to_string(n / 250) + "." + std::to_string(n % 250)},
                      {"username", "user"},
                      {"password", "password-" + std::to_string(n)},
                      {"dns_servers", {"10.53.0.1", "10.53.0.2"}},
                      {"bypass_rules", {"a.example.com", "b.example.com"}},
                      {"vpn_rules", {"c.example.com"}},
                      {"connection_profiles", profiles},
                      {"country", {{"code", "de"}, {"name", "Germany"}, {"flag", "DE"}, {"city", "Berlin"}}}};
    out.push_back(kelvo::ManagedServer::fromJson(server));
  }
  return out;
}

// Lets a blocking caller wait for a task through an event loop. The task is taken by value, so the
// coroutine's frame owns it; loop and failed belong to the caller and must live until the loop has
// ended.
QCoro::Task<void> quitWhenDone(QCoro::Task<void> task, QEventLoop* loop, bool* failed) {
  try {
    co_await std::move(task);
  } catch (...) {
    *failed = true;
  }
  // Placed after the handler so that a failed task ends the loop too; otherwise exec() would never
  // return. A quit before exec() has no effect, so the task must finish from within the running
  // loop.
  loop->quit();
}

void BM_ApplyManagedCatalog(benchmark::State& state) {
  // Declared before the database and so destroyed after it: the folder is removed only once the
  // database object is gone.
  QTemporaryDir dir;
  const QString folder = dir.path();
  db::AppDatabase database(db::connect([folder] { return folder; }));
  // The key is drawn once, when the lambda is created, and the same one is returned on each call.
  // Drawing it inside the body would give every call a different key.
  auto protector = std::make_shared<db::AesGcmServerPasswordProtector>([key = crypto::secureRandomBytes(32)] { return key; });
  const auto first = std::make_shared<const std::vector<kelvo::ManagedServer>>(catalog(0));
  const auto second = std::make_shared<const std::vector<kelvo::ManagedServer>>(catalog(kServers / 2));
  int round = 0;
  for (auto _ : state) {
    // Even rounds write the first list and odd rounds the second. From the second round on, each
    // switch keeps 500 ids, adds 500 and drops 500.
    const auto list = (round++ % 2 == 0) ? first : second;
    // The job holds its own writer and a shared pointer to the list, so handing it to the worker
    // copies no servers and leaves it no reference to this iteration's list variable.
    std::function<void(db::SqlConnection&)> job = [writer = ManagedCatalogWriter(database, *protector),
                                                   list](db::SqlConnection& c) { writer.apply(c, *list); };
    QEventLoop loop;
    bool failed = false;
    auto waiter = quitWhenDone(database.transaction<void>(std::move(job)), &loop, &failed);
    loop.exec();
    if (failed) state.SkipWithError("the catalog write failed");
  }
}
// The SQL runs on another thread, so the calling thread's CPU time would miss most of the work;
// wall-clock time counts the whole wait.
BENCHMARK(BM_ApplyManagedCatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
