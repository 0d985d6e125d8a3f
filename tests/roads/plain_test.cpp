// The plain run of every road of the table: set-up, walk and what must hold after it, with no
// sweep acting. Each run leaves its events for the sweeps (TOVRIN_ROAD_RECORDS).
#include "road_table.h"

#include <gtest/gtest.h>

namespace tovrin::roads {
namespace {

class Plain : public ::testing::TestWithParam<const Road*> {};

TEST_P(Plain, Walk) { plainRun(*GetParam()); }

INSTANTIATE_TEST_SUITE_P(Roads, Plain, ::testing::ValuesIn(roadsFor()),
                         [](const auto& info) { return info.param->name; });

}  // namespace
}  // namespace tovrin::roads
