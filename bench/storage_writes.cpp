// What one preferences change and one credential write cost on the GUI thread, flush to
// disk included. Runs in a temporary folder on the machine's real file system (TMPDIR).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "common/storage/preferences_store.h"
#include "common/storage/secure_storage_impl.h"
#include "platform/fake_key_protection.h"

namespace {

// A store about as big as a signed-in client's: a few dozen keys and one cached document.
void fill(tovrin::PreferencesStore& store) {
  for (int i = 0; i < 40; ++i) {
    store.setString(QStringLiteral("key_%1").arg(i), QString(64, u'v'));
  }
  tovrin::Json doc = tovrin::Json::object();
  for (int i = 0; i < 200; ++i) {
    doc["server_" + std::to_string(i)] = {{"host", "example.test"}, {"port", 443}, {"load", 0.5}};
  }
  store.setJson(QStringLiteral("cached_document"), doc);
}

void PreferencesSetInt(benchmark::State& state) {
  QTemporaryDir dir;
  tovrin::PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
  fill(store);
  std::int64_t value = 0;
  for (auto _ : state) {
    store.setInt(QStringLiteral("counter"), ++value);
  }
}
BENCHMARK(PreferencesSetInt)->Unit(benchmark::kMicrosecond);

void PreferencesGetString(benchmark::State& state) {
  QTemporaryDir dir;
  tovrin::PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
  fill(store);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.getString(QStringLiteral("key_39")));
  }
}
BENCHMARK(PreferencesGetString)->Unit(benchmark::kMicrosecond);

QCoro::Task<void> writeOnce(tovrin::SecureStorageImpl& store, QString value) {
  co_await store.write(QStringLiteral("mobile_auth_session_json"), value);
}

void CredentialWrite(benchmark::State& state) {
  QTemporaryDir dir;
  tovrin::platform::FakeKeyProtection keys;
  tovrin::SecureStorageImpl store(dir.filePath(QStringLiteral("credentials.enc")), keys);
  const QString session(900, u's');
  for (auto _ : state) {
    // The store completes without suspending, so the task is done when this returns.
    writeOnce(store, session);
  }
}
BENCHMARK(CredentialWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
