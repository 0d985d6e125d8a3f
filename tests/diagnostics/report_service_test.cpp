// The diagnostics service end to end: recording, the journal's owner, the failure prompt, and
// reports uploaded to the loopback fake backend through the real API gateway.
#include "data/services/diagnostics/diagnostic_report_service.h"

#include "common/crypto/random.h"
#include "common/crypto/sha256.h"
#include "data/remote/mobile_api_client.h"
#include "data/remote/mobile_api_exception.h"
#include "data/services/diagnostics/diagnostic_sanitizer.h"
#include "kelvo/kelvo_client.h"
#include "platform/fake_file_system.h"

#include "support/fake_backend.h"
#include "support/manual_clock.h"
#include "support/wait_task.h"

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace tovrin;
using namespace std::chrono_literals;
using tovrin::testing::FakeBackend;
using tovrin::testing::ManualClock;
using tovrin::testsupport::waitTask;

namespace {

constexpr const char* kUploadPath = "/api/v1/me/diagnostic-reports";
constexpr const char* kUlid = "01HZY3V7K9Q8R2M4N6P8T0W2X4";

QCoro::Task<kelvo::DeviceHeaderValues> noDeviceHeaders() { co_return kelvo::DeviceHeaderValues{}; }

FakeBackend::Answer accepted() { return FakeBackend::Answer::json(std::string(R"({"data":{"report_id":")") + kUlid + "\"}}"); }
FakeBackend::Answer failing(int status, const std::string& code = "ERR") {
  return FakeBackend::Answer::json(R"({"error":{"code":")" + code + R"(","message":"no"}})", status);
}

QCoro::Task<void> awaited(Future<void> future) { co_await future; }
void waitFuture(Future<void> future) { waitTask(awaited(std::move(future))); }

class ReportServiceTest : public ::testing::Test {
 protected:
  ReportServiceTest() {
    kelvo::KelvoClientEnvironment environment;
    environment.deviceHeaders = noDeviceHeaders;
    environment.diagnostics = apiSinks;
    client = std::make_shared<kelvo::KelvoClient>(fake.url(), nullptr, [] { return false; }, environment);
    api = std::make_shared<MobileApiClient>(client);
    service = makeService();
  }

  ~ReportServiceTest() override { settle(); }

  std::unique_ptr<DiagnosticReportService> makeService() {
    DiagnosticReportServiceDeps deps;
    deps.appSupportFolder = dir.path();
    deps.clock = &clock;
    deps.timers = &clock;
    deps.accountId = [this] { return currentAccount(this); };
    deps.authorized = [this](DiagnosticReportServiceDeps::TokenRequest request) {
      return withAuthorization(this, std::move(request));
    };
    deps.upload = DiagnosticReportService::uploadThrough(api);
    deps.localeName = [] { return QStringLiteral("en_US.UTF-8"); };
    deps.utcOffsetMinutes = [] { return 180; };
    deps.apiSinkSlot = apiSinks.get();
    deps.writer = platform::AtomicFileWriter(disk);
    return std::make_unique<DiagnosticReportService>(std::move(deps));
  }

  static QCoro::Task<std::optional<QString>> currentAccount(ReportServiceTest* t) {
    co_return std::optional<QString>(t->account);  // a copy: QCoro moves from a returned lvalue
  }

  // The authorised-request wrapper as the session does it: one recovery after a 401, with a new
  // session (and token) for the same account.
  static QCoro::Task<Json> withAuthorization(ReportServiceTest* t, DiagnosticReportServiceDeps::TokenRequest request) {
    ++t->authorizedCalls;
    std::exception_ptr failure;
    try {
      co_return co_await request(t->token);
    } catch (const MobileApiException& e) {
      if (e.statusCode() != 401) throw;
      failure = std::current_exception();
    }
    t->token = QStringLiteral("token-after-recovery");
    co_return co_await request(t->token);
  }

  // Lets the chain drain so no operation is left waiting on the worker.
  void settle() {
    if (service) waitTask(service->maintainJournal());
  }

  Json journal() const {
    QFile f(dir.path() + QStringLiteral("/tovrin_diagnostics/journal.json"));
    return f.open(QIODevice::ReadOnly) ? json::parse(f.readAll()) : Json();
  }
  Json queue() const {
    QFile f(dir.path() + QStringLiteral("/tovrin_diagnostics/queue.json"));
    return f.open(QIODevice::ReadOnly) ? json::parse(f.readAll()) : Json();
  }
  std::vector<FakeBackend::LoggedRequest> uploads() const {
    std::vector<FakeBackend::LoggedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == kUploadPath) out.push_back(r);
    }
    return out;
  }
  DiagnosticSubmitResult submit() {
    return waitTask(service->submitReport(Json{{"vpn_state", "connected"}, {"selection_mode", "smart"}},
                                          service->submitEpoch(), Json{{"type", "wifi"}}));
  }
  void recordConnection(const char* operation = "connect") {
    service->record(Json{{"name", "connection"}, {"stage", "connect"}, {"operation", operation}});
  }

  QTemporaryDir dir;
  platform::FaultyFileSystem disk;
  ManualClock clock;
  FakeBackend fake;
  std::shared_ptr<DiagnosticSinkSlot> apiSinks = std::make_shared<DiagnosticSinkSlot>();
  std::shared_ptr<kelvo::KelvoClient> client;
  std::shared_ptr<MobileApiClient> api;
  std::optional<QString> account = QStringLiteral("account-1");
  QString token = QStringLiteral("token-1");
  int authorizedCalls = 0;
  std::unique_ptr<DiagnosticReportService> service;
};

}  // namespace

TEST_F(ReportServiceTest, RecordStampsTimeAndTheBatchLandsAfter300Milliseconds) {
  waitTask(service->initialize());
  const Instant recordedAt = clock.now();
  recordConnection();
  service->record(Json{{"name", "not_whitelisted"}});
  clock.advance(299ms);
  settle();
  EXPECT_TRUE(journal()["events"].empty());
  clock.advance(1ms);
  settle();
  const Json events = journal()["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["at"], DiagnosticSanitizer::formatTime(recordedAt));
  EXPECT_EQ(journal()["owner"], crypto::sha256Hex(QByteArrayLiteral("account-1")).toStdString());
}

// A batch the disk refused is written again after a while, with no further event to carry it.
TEST_F(ReportServiceTest, ABatchTheDiskRefusedIsWrittenLater) {
  waitTask(service->initialize());
  settle();
  const std::size_t timers = clock.pendingTimers();
  disk.failNth(platform::FileOp::Rename, 1, EIO);
  recordConnection();
  clock.advance(DiagnosticReportService::kFlushDelay);
  // The write failed and the service armed its next try.
  ASSERT_TRUE(QTest::qWaitFor([&] { return disk.injected() == 1 && clock.pendingTimers() > timers; }, 10000));
  EXPECT_TRUE(journal()["events"].empty());
  clock.advance(DiagnosticReportService::kFlushRetryDelay);
  EXPECT_TRUE(QTest::qWaitFor([&] { return journal()["events"].size() == 1; }, 10000));
}

TEST_F(ReportServiceTest, PendingKeepsTheNewest2000) {
  waitTask(service->initialize());
  for (int i = 0; i < 2001; ++i) recordConnection(("op_" + std::to_string(i)).c_str());
  waitTask(service->flush());
  const Json events = journal()["events"];
  ASSERT_EQ(events.size(), 2000u);
  EXPECT_EQ(events[0]["operation"], "op_1");
}

TEST_F(ReportServiceTest, ApiEventsArriveThroughTheInstalledSink) {
  waitTask(service->initialize());
  fake.on("GET", "/api/v1/me", failing(500));
  try {
    waitTask(api->me("t"));
  } catch (...) {
  }
  waitTask(service->flush());
  const Json events = journal()["events"];
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["name"], "api_request");
  EXPECT_EQ(events[1]["error_code"], "HTTP_500");
  service.reset();
  EXPECT_FALSE(apiSinks->sink()) << "a destroyed service leaves the API client";
}

TEST_F(ReportServiceTest, JournalFollowsTheAccountNotTheSession) {
  waitTask(service->initialize());
  recordConnection();
  waitTask(service->flush());
  const auto epoch = service->journalEpoch();

  token = QStringLiteral("refreshed-token");  // a refresh or recovery: same account
  waitTask(service->maintainJournal());
  EXPECT_EQ(journal()["events"].size(), 1u);
  EXPECT_EQ(service->journalEpoch(), epoch);

  recordConnection();  // recorded under the old account, flushed after the switch
  account = QStringLiteral("account-2");
  waitTask(service->flush());
  EXPECT_TRUE(journal()["events"].empty());
  EXPECT_GT(service->journalEpoch(), epoch);
  EXPECT_EQ(journal()["owner"], crypto::sha256Hex(QByteArrayLiteral("account-2")).toStdString());
}

TEST_F(ReportServiceTest, EventsRecordedBeforeTheOwnerIsKnownAreNotFiledUnderIt) {
  recordConnection();
  waitTask(service->flush());
  EXPECT_TRUE(journal()["events"].empty());
}

TEST_F(ReportServiceTest, ThirdFailureInTenMinutesPromptsOnce) {
  EXPECT_FALSE(waitTask(service->registerConnectionFailure()));
  clock.advance(1s);
  EXPECT_FALSE(waitTask(service->registerConnectionFailure()));
  clock.advance(1s);
  EXPECT_TRUE(waitTask(service->registerConnectionFailure()));
  clock.advance(1s);
  EXPECT_FALSE(waitTask(service->registerConnectionFailure()));
  waitTask(service->connectionSucceeded());
  EXPECT_TRUE(journal()["failures"].empty());
  EXPECT_TRUE(journal()["last_prompt"].is_string()) << "the prompt time outlives a success";
}

TEST_F(ReportServiceTest, AccountChangeClearsEverythingAndRejectsOldSubmits) {
  fake.on("POST", kUploadPath, failing(500));
  waitTask(service->initialize());
  recordConnection();
  ASSERT_EQ(submit().status, DiagnosticSubmitStatus::pending);
  const auto staleEpoch = service->submitEpoch();
  recordConnection();
  waitTask(service->clearForAccountChange());
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/tovrin_diagnostics/journal.json")));
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/tovrin_diagnostics/queue.json")));
  EXPECT_FALSE(service->deliveryValue());

  const auto uploadsBefore = uploads().size();
  const auto stale = waitTask(service->submitReport(Json::object(), staleEpoch, Json::object()));
  EXPECT_EQ(stale, (DiagnosticSubmitResult{DiagnosticSubmitStatus::rejected, {}, {}, {}}));
  EXPECT_EQ(uploads().size(), uploadsBefore);

  account.reset();
  EXPECT_EQ(submit().status, DiagnosticSubmitStatus::signInRequired);
}

TEST_F(ReportServiceTest, AcceptedReportIsSentOnceWithItsIdempotencyKey) {
  fake.on("POST", kUploadPath, accepted());
  waitTask(service->initialize());
  recordConnection();
  const auto result = submit();
  ASSERT_EQ(result.status, DiagnosticSubmitStatus::sent);
  EXPECT_EQ(result.reportId, QString::fromLatin1(kUlid));
  ASSERT_TRUE(result.clientReportId);
  EXPECT_TRUE(DiagnosticSanitizer::isUuid(*result.clientReportId));

  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), result.clientReportId->toStdString());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
  const Json body = json::parse(sent[0].body);
  EXPECT_EQ(body["client_report_id"], result.clientReportId->toStdString());
  EXPECT_EQ(json::dump(body["device"]), R"({"platform":"windows"})");
  EXPECT_EQ(body["app"]["build"], "0");
  EXPECT_EQ(body["context"]["locale"], "en_US");
  EXPECT_EQ(body["context"]["utc_offset_minutes"], 180);
  EXPECT_EQ(body["context"]["vpn_state"], "connected");
  EXPECT_EQ(body["events"][0]["operation"], "connect");
  EXPECT_TRUE(queue()["entries"].empty());
  EXPECT_EQ(service->latestDeliveryResult(*result.clientReportId, *result.epoch), result);

  waitFuture(service->retryPending());
  clock.advance(2h);
  waitFuture(service->retryPending());
  EXPECT_EQ(uploads().size(), 1u) << "an accepted report is never sent again";
}

TEST_F(ReportServiceTest, FailureClassesDecideRetryOrDrop) {
  struct Row {
    FakeBackend::Answer answer;
    DiagnosticSubmitStatus status;
    std::optional<std::chrono::seconds> retryAfter;  // none: the entry is gone
  };
  const std::vector<Row> rows = {
      {failing(500), DiagnosticSubmitStatus::pending, 60s},
      {failing(401, "UNAUTHORIZED"), DiagnosticSubmitStatus::pending, 60s},
      {failing(429), DiagnosticSubmitStatus::pending, 3600s},
      {failing(404), DiagnosticSubmitStatus::pending, 3600s},
      {FakeBackend::Answer::json(R"({"data":{"report_id":"not-a-ulid"}})"), DiagnosticSubmitStatus::pending, 60s},
      {failing(413), DiagnosticSubmitStatus::rejected, std::nullopt},
      {failing(410), DiagnosticSubmitStatus::rejected, std::nullopt},
      {failing(422, "VALIDATION"), DiagnosticSubmitStatus::rejected, std::nullopt},
  };
  waitTask(service->initialize());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.answer.status) + " " + row.answer.body);
    fake.on("POST", kUploadPath, row.answer);
    const auto result = submit();
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(service->deliveryValue(), result);
    const Json entries = queue()["entries"];
    if (!row.retryAfter) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["retry_at"], DiagnosticSanitizer::formatTime(clock.now() + *row.retryAfter));

    // Passes before the retry time skip it; the next one after it sends the same report again.
    const auto before = uploads().size();
    clock.advance(*row.retryAfter - 1s);
    waitFuture(service->retryPending());
    EXPECT_EQ(uploads().size(), before);
    clock.advance(1s);
    fake.on("POST", kUploadPath, accepted());
    waitFuture(service->retryPending());
    ASSERT_EQ(uploads().size(), before + 1);
    EXPECT_EQ(uploads().back().header("Idempotency-Key"), result.clientReportId->toStdString());
    EXPECT_EQ(service->deliveryValue()->status, DiagnosticSubmitStatus::sent);
  }
}

TEST_F(ReportServiceTest, TimedOutUploadStaysPending) {
  client->transport().defaults().receiveTimeout = 200ms;
  FakeBackend::Answer stalled = accepted();
  stalled.fault = FakeBackend::Fault::stall;
  fake.on("POST", kUploadPath, stalled);
  waitTask(service->initialize());
  const auto result = submit();
  EXPECT_EQ(result.status, DiagnosticSubmitStatus::pending);
  EXPECT_EQ(queue()["entries"][0]["retry_at"], DiagnosticSanitizer::formatTime(clock.now() + 60s));
}

TEST_F(ReportServiceTest, PassesAreSingleFlight) {
  fake.on("POST", kUploadPath, failing(503));
  waitTask(service->initialize());
  ASSERT_EQ(submit().status, DiagnosticSubmitStatus::pending);
  clock.advance(60s);
  auto first = service->retryPending();
  auto second = service->retryPending();
  auto third = service->retryPending();
  waitTask(withTimeout(third, 10s, qtTimers()));
  EXPECT_TRUE(first.isReady() && second.isReady());
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(ReportServiceTest, SubmitDuringARunningPassIsSentByAFollowingOne) {
  fake.on("POST", kUploadPath, failing(500));
  waitTask(service->initialize());
  const auto older = submit();
  ASSERT_EQ(older.status, DiagnosticSubmitStatus::pending);
  clock.advance(60s);

  FakeBackend::Answer slow = accepted();
  slow.fault = FakeBackend::Fault::slowBody;
  slow.slowChunks = 4;
  slow.slowInterval = 100ms;
  fake.on("POST", kUploadPath, slow);
  auto running = service->retryPending();  // uploads the older report, slowly
  const auto newer = submit();
  EXPECT_TRUE(running.isReady());
  EXPECT_EQ(newer.status, DiagnosticSubmitStatus::sent);
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].header("Idempotency-Key"), older.clientReportId->toStdString());
  EXPECT_EQ(sent[2].header("Idempotency-Key"), newer.clientReportId->toStdString());
}

TEST_F(ReportServiceTest, ForegroundTicksRetryUntilStopped) {
  fake.on("POST", kUploadPath, failing(500));
  waitTask(service->initialize());  // foreground by default: the 60 s maintenance runs
  ASSERT_EQ(submit().status, DiagnosticSubmitStatus::pending);
  fake.on("POST", kUploadPath, accepted());
  clock.advance(60s);
  settle();
  waitFuture(service->retryPending());  // joins the tick's pass, or finds nothing left
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_EQ(service->deliveryValue()->status, DiagnosticSubmitStatus::sent);

  fake.on("POST", kUploadPath, failing(500));
  ASSERT_EQ(submit().status, DiagnosticSubmitStatus::pending);
  service->stopForegroundMaintenance();
  clock.advance(120s);
  settle();
  EXPECT_EQ(uploads().size(), 3u) << "no tick in the background";
}

TEST_F(ReportServiceTest, RecordFromAnotherThreadReachesTheJournal) {
  waitTask(service->initialize());
  std::thread producer([this] {
    for (int i = 0; i < 50; ++i) recordConnection();
  });
  producer.join();
  QCoreApplication::processEvents();  // the queued arming of the flush timer
  clock.advance(300ms);
  settle();
  EXPECT_EQ(journal()["events"].size(), 50u);
}

TEST_F(ReportServiceTest, UploadThatTriggersRecoveryKeepsItsReport) {
  fake.enqueue("POST", kUploadPath, failing(401, "UNAUTHORIZED"));
  fake.on("POST", kUploadPath, accepted());
  waitTask(service->initialize());
  recordConnection();
  const auto result = submit();
  EXPECT_EQ(result.status, DiagnosticSubmitStatus::sent);
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer token-after-recovery");
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_EQ(journal()["events"].size(), 1u) << "the journal survives the new session";
}

TEST_F(ReportServiceTest, SchemaFallbackSendsTheLegacyShapeOnce) {
  fake.enqueue("POST", kUploadPath, failing(422, "DIAGNOSTIC_SCHEMA_INVALID"));
  fake.on("POST", kUploadPath, accepted());
  waitTask(service->initialize());
  service->record(Json{{"name", "user_action"}, {"operation", "report_open"}});
  recordConnection();
  EXPECT_EQ(submit().status, DiagnosticSubmitStatus::sent);
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  const Json legacy = json::parse(sent[1].body);
  EXPECT_EQ(json::dump(legacy["context"]), R"({"network_type":"wifi"})");
  ASSERT_EQ(legacy["events"].size(), 1u);
  EXPECT_EQ(legacy["events"][0]["name"], "connection");
  EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));

  fake.on("POST", kUploadPath, failing(422, "DIAGNOSTIC_SCHEMA_INVALID"));
  EXPECT_EQ(submit().status, DiagnosticSubmitStatus::rejected);
  EXPECT_EQ(uploads().size(), 4u) << "a legacy answer of 422 ends it";
  EXPECT_TRUE(queue()["entries"].empty());
}

TEST_F(ReportServiceTest, QueuedReportSurvivesARestart) {
  fake.on("POST", kUploadPath, failing(500));
  waitTask(service->initialize());
  recordConnection();
  const auto first = submit();
  ASSERT_EQ(first.status, DiagnosticSubmitStatus::pending);
  settle();
  service.reset();

  fake.on("POST", kUploadPath, accepted());
  clock.advance(61s);
  service = makeService();
  waitTask(service->initialize());
  waitFuture(service->retryPending());
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Idempotency-Key"), first.clientReportId->toStdString());
  EXPECT_TRUE(queue()["entries"].empty());
}

// The service took the report while the disk refused to rewrite the queue: the outcome stands
// in memory, so the report keeps its number and is not sent a second time.
TEST_F(ReportServiceTest, ReportTakenWhileTheDiskRefusesTheQueueKeepsItsNumber) {
  FakeBackend::Answer slow = accepted();
  slow.fault = FakeBackend::Fault::delayAnswer;
  slow.slowInterval = 300ms;
  fake.on("POST", kUploadPath, slow);
  waitTask(service->initialize());
  recordConnection();
  QTimer arm;
  arm.callOnTimeout([&] {
    if (uploads().empty()) return;
    disk.failFrom(platform::FileOp::Write, 1, ENOSPC);
    arm.stop();
  });
  arm.start(5);
  const auto result = submit();
  EXPECT_GT(disk.injected(), 0);
  EXPECT_EQ(result.status, DiagnosticSubmitStatus::sent);
  EXPECT_EQ(result.reportId, QString::fromLatin1(kUlid));
  disk.clearFaults();

  clock.advance(2h);
  waitFuture(service->retryPending());
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_TRUE(queue()["entries"].empty());
}

TEST(DiagnosticReportIdTest, IsARandomVersion4Uuid) {
  crypto::SecureRandom random;
  for (int i = 0; i < 20; ++i) {
    const QString id = DiagnosticReportService::newReportId(random);
    EXPECT_TRUE(DiagnosticSanitizer::isUuid(id));
    EXPECT_EQ(id[14], QLatin1Char('4'));
    EXPECT_TRUE(QStringLiteral("89ab").contains(id[19]));
  }
}
