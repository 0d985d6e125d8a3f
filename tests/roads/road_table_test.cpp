// The road table guards itself: every road runs plain and under each sweep that does not name it
// exempt with a reason, and CTest has the entries that run them.
#include "road_table.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tovrin::roads {
namespace {

// The parameterised suites that walk the table, and the name of their CTest entries.
struct TableRun {
  const char* suite;
  std::optional<Sweep> sweep;
  const char* entry;
};
const TableRun kRuns[] = {{"Roads/Plain", std::nullopt, "plain"},
                     {"Roads/TeardownSweep", Sweep::teardown, "teardown"},
                     {"Roads/FileFaultSweep", Sweep::fileFault, "file"},
                     {"Roads/BackendFaultSweep", Sweep::backendFault, "backend"}};

// The roads each suite was instantiated with, by suite.
std::map<std::string, std::set<std::string>> instantiated() {
  std::map<std::string, std::set<std::string>> out;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const std::string name = suite.GetTestInfo(j)->name();
      out[suite.name()].insert(name.substr(name.find('/') + 1));
    }
  }
  return out;
}

std::set<std::string> expectedFor(std::optional<Sweep> sweep) {
  std::set<std::string> names;
  for (const Road* road : roadsFor(sweep)) names.insert(road->name);
  return names;
}

TEST(RoadTable, EveryRoadRunsPlainAndUnderEverySweepThatDoesNotExemptIt) {
  std::set<std::string> names;
  static const QRegularExpression identifier(QStringLiteral("\\A[A-Z][A-Za-z0-9]*\\z"));
  for (const Road& road : roadTable()) {
    EXPECT_TRUE(names.insert(road.name).second) << road.name << " is declared twice";
    EXPECT_TRUE(identifier.match(QString::fromStdString(road.name)).hasMatch()) << road.name;
    EXPECT_NE(road.walk, nullptr) << road.name;
    for (const auto& [sweep, reason] : road.exempt) {
      EXPECT_FALSE(reason.empty()) << road.name << " is exempt from the " << describe(sweep) << " sweep with no reason";
    }
    // A road begun with the tunnel up gets there in its set-up.
    if (road.connected) {
      EXPECT_NE(road.setUp, nullptr) << road.name;
    }
  }
  const auto suites = instantiated();
  for (const TableRun& run : kRuns) {
    SCOPED_TRACE(run.suite);
    const auto found = suites.find(run.suite);
    ASSERT_NE(found, suites.end()) << "no test walks the table";
    EXPECT_EQ(found->second, expectedFor(run.sweep));
  }
}

TEST(RoadTable, CTestHasAnEntryForEveryRoadAndRun) {
  QFile file(QStringLiteral(TOVRIN_ROAD_ENTRIES));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the build wrote no entries: " << TOVRIN_ROAD_ENTRIES;
  const QString entries = QString::fromUtf8(file.readAll());
  for (const TableRun& run : kRuns) {
    for (const std::string& road : expectedFor(run.sweep)) {
      const QString entry = QStringLiteral("add_test([=[roads.%1.%2]=]").arg(QString::fromStdString(road), QString::fromLatin1(run.entry));
      EXPECT_TRUE(entries.contains(entry)) << entry.toStdString();
    }
  }
}

}  // namespace
}  // namespace tovrin::roads
