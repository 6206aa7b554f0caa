// The measured cost table behind --info's estimate: it covers every
// registered type, and the estimate it gives lies within a factor of two of
// the one-thread renders timed beside it.
#include "app/measured_costs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/song_info.h"
#include "bench/check_modules.h"
#include "engine/unit_types.h"
#include "song/builtin_module.h"
#include "tests/test_support.h"

namespace qel {
namespace {

// A type added, renamed or renumbered without measuring it again fails here:
// `qel_bench --write-costs=app/measured_costs.h` writes the table anew.
TEST(MeasuredCostsTest, EveryRegisteredTypeHasItsCost) {
  std::set<int> measured;
  for (const UnitCost& c : kUnitCosts) {
    SCOPED_TRACE(std::string(c.class_name));
    EXPECT_EQ(UnitType(c.type).class_name, c.class_name);
    EXPECT_NE(UnitType(c.type).create, nullptr);
    EXPECT_TRUE(c.per_frame >= 0 && c.per_sounding_column >= 0 && c.per_copy >= 0);
    measured.insert(c.type);
  }
  for (std::size_t t = 0; t < RegisteredUnitTypes().size(); ++t) {
    if (RegisteredUnitTypes()[t].create != nullptr) {
      EXPECT_TRUE(measured.contains(static_cast<int>(t))) << t;
    }
  }
}

TEST(MeasuredCostsTest, EstimateIsWithinTwiceTheMeasuredRenders) {
  std::vector<bench::CheckModule> checks = bench::HeavyModules();
  const std::span<const std::uint8_t> builtin = BuiltinModule();
  checks.push_back({"built-in song", {builtin.begin(), builtin.end()}});
  ASSERT_EQ(std::size(kMeasuredRenders), checks.size()) << "the checks changed: measure again";
  for (const bench::CheckModule& check : checks) {
    SCOPED_TRACE(check.name);
    const MeasuredRender* measured = nullptr;
    for (const MeasuredRender& r : kMeasuredRenders) {
      if (r.module == check.name) measured = &r;
    }
    ASSERT_NE(measured, nullptr);
    const double estimate = EstimateWork(test::MustRead(check.bytes)).seconds;
    EXPECT_GE(estimate, measured->seconds / 2);
    EXPECT_LE(estimate, measured->seconds * 2);
  }
}

}  // namespace
}  // namespace qel
