/*
 * Covers the purchase memo stored per checkout token, the reporting calls around it, and the
 * parser that splits marked-up text into plain and bold runs. A memo test gives the service a
 * preferences object, writes or seeds JSON text under the token's key, then reads it back or
 * clears it. The service works on that object directly, so the preferences must be declared first
 * and outlive it. Early tests use an in-memory map, later ones a real file in a temporary
 * directory. waitTask finishes each coroutine before the next assertion looks at the result.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>
#include <stdexcept>

#include "common/analytics/app_metrica_service.h"
#include "common/analytics/platform_services.h"
#include "common/analytics/stored_text_preferences.h"
#include "platform/fake_output_file.h"
#include "support/shell_qt_printers.h"
#include "support/wait_task.h"
#include "widgets/markup/arb_parser.h"

using namespace tovrin;
using tovrin::testsupport::waitTask;

namespace {

// In-memory preferences with public state, so a test can seed raw text, inspect what was written,
// count reads and make writes fail.
class MapPreferences final : public TextPreferences {
 public:
  QCoro::Task<std::optional<QString>> getString(const QString& key) override {
    // Counted before the lookup, so a miss counts too and a count of zero proves the store was not
    // asked.
    ++reads;
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  QCoro::Task<void> setString(const QString& key, const QString& value) override {
    // Thrown before the map is touched, so a failed write leaves the old value. Inside a coroutine
    // the exception is kept in the task and rethrown to whoever awaits it.
    if (failWrites) throw std::runtime_error("disk full");
    values[key] = value;
    co_return;
  }
  QCoro::Task<void> remove(const QString& key) override {
    values.erase(key);
    co_return;
  }
  std::map<QString, QString> values;
  int reads = 0;
  bool failWrites = false;
};

// The key is a fixed prefix followed by the token, here "tok". Seeding under this key and reading
// with another token would find nothing.
const QString kKey = "appmetrica_pending_purchase_tok";

}  // namespace

TEST(AppMetricaServiceTest, CheckoutMemoRoundTrip) {
  MapPreferences prefs;
  AppMetricaService service(prefs);
  waitTask(service.rememberCheckout({"p1", "Pro", 30}, {"pay-1", QString("tok"), "stub", true}));
  // The comparison is on exact text, so field order and compact spacing are part of the stored
  // format, not just the values.
  EXPECT_EQ(prefs.values.at(kKey),
            R"({"payment_id":"pay-1","plan_id":"p1","plan_name":"Pro","duration_days":30,"provider":"stub","is_test":true})");
  auto memo = waitTask(service.readPendingPurchase("tok"));
  ASSERT_TRUE(memo.has_value());
  EXPECT_EQ(*memo, (PendingPurchaseAnalytics{"pay-1", QString("p1"), QString("Pro"), 30, QString("stub"), true}));
  waitTask(service.clearPendingPurchase(QString("tok")));
  EXPECT_TRUE(prefs.values.empty());
}

TEST(AppMetricaServiceTest, ReactivationMemoHasNoDurationOrProvider) {
  MapPreferences prefs;
  AppMetricaService service(prefs);
  waitTask(service.rememberReactivation({"p2", "Max"}, {"pay-2", QString("tok"), false}));
  // Absent values are left out of the JSON rather than written as null, and they come back as
  // empty optionals below.
  EXPECT_EQ(prefs.values.at(kKey), R"({"payment_id":"pay-2","plan_id":"p2","plan_name":"Max","is_test":false})");
  auto memo = waitTask(service.readPendingPurchase("tok"));
  ASSERT_TRUE(memo.has_value());
  EXPECT_FALSE(memo->durationDays.has_value());
  EXPECT_FALSE(memo->provider.has_value());
}

TEST(AppMetricaServiceTest, NoTokenNoMemoAndStoreFailuresReachTheCaller) {
  MapPreferences prefs;
  AppMetricaService service(prefs);
  // Without a token there is no key to file the memo under. A missing token and an empty one are
  // both skipped quietly, before any write.
  waitTask(service.rememberCheckout({"p", "n", 1}, {"pay", std::nullopt, "stub", false}));
  waitTask(service.rememberCheckout({"p", "n", 1}, {"pay", QString(""), "stub", false}));
  EXPECT_TRUE(prefs.values.empty());
  prefs.failWrites = true;
  // The token must be non-empty here, otherwise the service would return before reaching the
  // failing write.
  EXPECT_THROW(waitTask(service.rememberCheckout({"p", "n", 1}, {"pay", QString("t"), "stub", false})),
               std::runtime_error);
}

TEST(AppMetricaServiceTest, ReadingOddMemosGivesNothingOrDefaults) {
  struct Case {
    const char* stored;
    bool present;
    const char* paymentId;
    bool isTest;
  };
  // Missing or null payment_id becomes empty text and a non-boolean is_test becomes false, but a
  // wrongly typed payment_id or duration_days rejects the whole memo. Duration must be a whole
  // number: both "30" and 1.5 give nothing. Text that is not a JSON object gives nothing either.
  const Case cases[] = {
      {R"({"is_test":"true"})", true, "", false},
      {R"({"payment_id":null,"is_test":true})", true, "", true},
      {R"({"payment_id":5})", false, "", false},
      {R"({"payment_id":"x","duration_days":"30"})", false, "", false},
      {R"({"payment_id":"x","duration_days":1.5})", false, "", false},
      {"not json", false, "", false},
      {"[1,2]", false, "", false},
      {"", false, "", false},
  };
  for (const auto& c : cases) {
    MapPreferences prefs;
    prefs.values[kKey] = QString::fromUtf8(c.stored);
    AppMetricaService service(prefs);
    auto memo = waitTask(service.readPendingPurchase("tok"));
    // An assertion rather than an expectation, so the first wrong row ends the test; the streamed
    // text tells which row it was.
    ASSERT_EQ(memo.has_value(), c.present) << c.stored;
    // In rows where nothing is expected, the last two columns are only filler and are not
    // compared.
    if (memo) {
      EXPECT_EQ(memo->paymentId, c.paymentId);
      EXPECT_EQ(memo->isTest, c.isTest);
    }
  }
  MapPreferences untouched;
  AppMetricaService service(untouched);
  // An empty token is answered without asking the store, which the read count confirms.
  EXPECT_FALSE(waitTask(service.readPendingPurchase("")).has_value());
  EXPECT_EQ(untouched.reads, 0);
}

// The memo in the real preferences file: written under its key, read back after a reload,
// removed from the file; a value of another type under the key reads as nothing.
TEST(AppMetricaServiceTest, MemoLivesInThePreferencesFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(PreferencesStore::kFileName);
  {
    // The inner scope destroys the service, adapter and store before the file is opened again, so
    // the later checks see what reached the disk and not what was in memory.
    PreferencesStore store(path);
    StoredTextPreferences prefs(store);
    AppMetricaService service(prefs);
    waitTask(service.rememberCheckout({"p1", "Pro", 30}, {"pay-1", QString("tok"), "stub", true}));
  }
  PreferencesStore reloaded(path);
  EXPECT_EQ(reloaded.keys(), QStringList{kKey});
  EXPECT_EQ(reloaded.getString(kKey), std::optional<QString>(
      R"({"payment_id":"pay-1","plan_id":"p1","plan_name":"Pro","duration_days":30,"provider":"stub","is_test":true})"));
  StoredTextPreferences prefs(reloaded);
  AppMetricaService service(prefs);
  EXPECT_EQ(waitTask(service.readPendingPurchase("tok")),
            (PendingPurchaseAnalytics{"pay-1", QString("p1"), QString("Pro"), 30, QString("stub"), true}));
  EXPECT_FALSE(waitTask(service.readPendingPurchase("other")).has_value());

  waitTask(service.clearPendingPurchase(QString("tok")));
  // Opened as a fresh store on the same path, so this shows the removal was saved to the file.
  EXPECT_TRUE(PreferencesStore(path).keys().isEmpty());

  reloaded.setInt(kKey, 7);
  EXPECT_FALSE(waitTask(service.readPendingPurchase("tok")).has_value());
}

TEST(AppMetricaServiceTest, FailedPreferencesWriteReachesTheCaller) {
  QTemporaryDir dir;
  // The file writer is wrapped to fail, and the problem callback does nothing, so the thrown
  // exception is the signal checked here.
  PreferencesStore store(dir.filePath(PreferencesStore::kFileName),
                         {platform::AtomicFileWriter(platform::FaultyOutputFile::decorator({1, false})),
                          [](const StorageProblem&) {}});
  StoredTextPreferences prefs(store);
  AppMetricaService service(prefs);
  EXPECT_THROW(waitTask(service.rememberCheckout({"p", "n", 1}, {"pay", QString("tok"), "stub", false})),
               StorageException);
  // After the failed save the store must not claim the key, or memory would disagree with the
  // file.
  EXPECT_FALSE(store.contains(kKey));
}

TEST(AppMetricaServiceTest, ReportsAreDroppedAndButtonTapAttributesMerge) {
  EXPECT_FALSE(AppMetricaService::isSupported());
  // The screen and action come first and the caller's extra attributes follow; the dump compares
  // that order too.
  EXPECT_EQ(AppMetricaService::buttonTapAttributes("vpn_home", "connect", Json{{"server", "a"}}).dump(),
            R"({"screen":"vpn_home","action":"connect","server":"a"})");
  // These calls have no result to compare: they pass if their tasks finish without throwing.
  waitTask(AppMetricaService::reportButtonTap("vpn_home", "connect"));
  waitTask(AppMetricaService::reportConfirmedPurchase({" pay ", true}, std::nullopt));
  PushNotificationServiceImpl push;
  waitTask(push.onAppResumed());
  waitTask(push.dispose());
  EXPECT_TRUE(push.isDisposed());
  waitTask(MacOsVpnControlBridge::clearAccessContext());
}

TEST(ArbParserTest, Runs) {
  using T = ArbItemType;
  struct Case {
    QString text;
    std::vector<ArbItem> items;
  };
  // Tags match in either case but only in the exact forms <b> and </b>, so "<b >" and a cut-off
  // "<b" stay text. Bold does not nest: in "<b>a<b>c</b>d</b>" the inner opening tag is text, the
  // first closing tag ends the run, and the last one is plain text. An unclosed run reaches the
  // end, and empty runs produce no item.
  const Case cases[] = {
      {"Hello <b>world</b>!", {{"Hello ", T::plain}, {"world", T::bold}, {"!", T::plain}}},
      {"Hello <B>world</B>!", {{"Hello ", T::plain}, {"world", T::bold}, {"!", T::plain}}},
      {"<b>a<b>c</b>d</b>", {{"a<b>c", T::bold}, {"d</b>", T::plain}}},
      {"<b>a<B>c</b>", {{"a<b>c", T::bold}}},
      {"x</b>y", {{"x</b>y", T::plain}}},
      {"a <b>bold to the end", {{"a ", T::plain}, {"bold to the end", T::bold}}},
      {"<b></b>", {}},
      {"", {}},
      {"ends with <b", {{"ends with <b", T::plain}}},
      {"ends with </", {{"ends with </", T::plain}}},
      {"<i>x</i><br/><b >y", {{"<i>x</i><br/><b >y", T::plain}}},
      {QString::fromUtf8("😀<b>🇩🇪</b>"), {{QString::fromUtf8("😀"), T::plain}, {QString::fromUtf8("🇩🇪"), T::bold}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseArb(c.text), c.items) << c.text.toStdString();
  }
}
