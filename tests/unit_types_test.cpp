// The unit type table and the column tables it is built from.
#include "engine/unit_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "dsp/random_source.h"
#include "dsp/shared_tables.h"
#include "engine/create_unit.h"
#include "engine/unit.h"

namespace qel {
namespace {

bool IsIdentifier(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Song sources name columns by these names and read note notation by the
// role, so a name clash, a name the grid syntax cannot hold or a note column
// among the parameters would break the compiler; a parameter default of 255
// would mean "leave as it is" and set nothing.
TEST(UnitTypesTest, EveryColumnTableIsWellFormed) {
  for (int t = 0; t < 256; ++t) {
    const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(t));
    SCOPED_TRACE(std::string(info.class_name) + " (type " + std::to_string(t) + ")");
    EXPECT_EQ(info.parameter_columns, static_cast<int>(info.parameters.size()));
    EXPECT_EQ(info.note_columns, static_cast<int>(info.notes.size()));
    if (info.kind == UnitKind::kNone) {
      EXPECT_TRUE(info.parameters.empty() && info.notes.empty());
      continue;
    }
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < info.parameters.size(); ++i) {
      const ColumnInfo& c = info.parameters[i];
      EXPECT_EQ(c.index, static_cast<int>(i)) << c.name;
      EXPECT_NE(c.role, ColumnRole::kNote) << c.name;
      EXPECT_NE(c.default_value, kNoChange) << c.name;
      EXPECT_FALSE(c.meaning.empty()) << c.name;
      EXPECT_TRUE(IsIdentifier(c.name)) << c.name;
      EXPECT_TRUE(names.insert(c.name).second) << c.name;
    }
    for (std::size_t i = 0; i < info.notes.size(); ++i) {
      const ColumnInfo& c = info.notes[i];
      EXPECT_EQ(c.index, static_cast<int>(i)) << c.name;
      EXPECT_FALSE(c.meaning.empty()) << c.name;
      EXPECT_TRUE(IsIdentifier(c.name)) << c.name;
      EXPECT_TRUE(names.insert(c.name).second) << c.name;
    }
  }
}

// The defaults are a patch that sounds plainly: every instrument given its
// defaults and one note (or trigger) makes a moderate sound, and every effect
// given its defaults passes a moderate input on at a moderate level.
TEST(UnitTypesTest, DefaultsMakeEveryUnitSoundPlainly) {
  constexpr int kFrames = kSampleRate / 10;
  constexpr std::uint8_t kMiddleC = 0x41;
  constexpr std::uint8_t kTriggerLevel = 200;
  for (int t = 1; t < 256; ++t) {
    const UnitTypeInfo& info = UnitType(static_cast<std::uint8_t>(t));
    if (info.kind == UnitKind::kNone) continue;
    SCOPED_TRACE(std::string(info.class_name));
    RestartRandomSource();
    BuildSharedTables();
    const int voices = info.voiced && info.note_columns > 0 ? 1 : 0;
    // One row: the defaults, then each note cell's note or trigger.
    std::vector<std::uint8_t> cells;
    if (info.class_name == "Sampler") cells.push_back(0);  // an empty bank
    for (const ColumnInfo& c : info.parameters) cells.push_back(c.default_value);
    for (const ColumnInfo& c : info.notes) {
      cells.push_back(c.role == ColumnRole::kNote      ? kMiddleC
                      : c.role == ColumnRole::kTrigger ? kTriggerLevel
                                                       : c.default_value);
    }
    ASSERT_EQ(static_cast<int>(cells.size()) - (info.class_name == "Sampler" ? 1 : 0), ColumnCount(t, voices));
    const std::unique_ptr<Unit> unit = CreateUnit(static_cast<std::uint8_t>(t), 1, cells.data(), voices);
    ASSERT_NE(unit, nullptr);
    unit->Tick();
    // A 441 Hz sine at half scale for the effects to work on.
    std::vector<StereoFrame> buffer(kFrames);
    for (int i = 0; i < kFrames; ++i) {
      const float x = static_cast<float>(0.5 * std::sin(2 * 3.141592653589793 * i / 100.0));
      buffer[static_cast<std::size_t>(i)] = {x, x};
    }
    unit->Render(buffer.data(), kFrames);
    float peak = 0.0f;
    for (const StereoFrame& f : buffer) {
      ASSERT_TRUE(std::isfinite(f.left) && std::isfinite(f.right));
      peak = std::max({peak, std::fabs(f.left), std::fabs(f.right)});
    }
    EXPECT_LE(peak, 2.0f);
    // A Sampler without samples has nothing to play.
    if (info.class_name != "Sampler") {
      EXPECT_GE(peak, 0.05f);
    }
  }
}

}  // namespace
}  // namespace qel
