// Clipper: gain then a hard limit at ±level.
#include "effects/clipper.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/test_support.h"

namespace qel {
namespace {

using test::MakeTicked;

float Clip(std::uint8_t drive, std::uint8_t level, float x) {
  auto unit = MakeTicked<Clipper>({{drive, level}});
  StereoFrame frame{x, x};
  EXPECT_TRUE(unit->Render(&frame, 1));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(frame.left), std::bit_cast<std::uint32_t>(frame.right));
  return frame.left;
}

TEST(ClipperTest, StatedValues) {
  const float t127 = static_cast<float>(127 / 255.0);
  struct Case {
    std::uint8_t drive, level;
    float in, out;
  } const kCases[] = {
      {51, 127, 0.2f, 0.49803922f},   // gain 3.0 pushes 0.6 past the level
      {0, 128, -0.9f, -0.50196081f},  // gain 1.0, clipped from below
      {0, 127, t127, t127},           // exactly at the level: unchanged
      {0, 127, -t127, -t127},
      {51, 254, 0.1f, 0.3f},  // gain 3.0 below the level
      {254, 254, 0.05f, 0.05f * 10.960784f},
      {200, 0, 0.7f, 0.0f},  // level 0 silences
      {200, 0, -0.7f, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.drive) << " " << int(c.level) << " " << c.in);
    EXPECT_FLOAT_EQ(Clip(c.drive, c.level, c.in), c.out);
  }
  EXPECT_EQ(Clip(51, 127, 0.2f), t127);
}

TEST(ClipperTest, NanPasses) { EXPECT_TRUE(std::isnan(Clip(51, 127, std::numeric_limits<float>::quiet_NaN()))); }

TEST(ClipperTest, NoChangeCellsKeepParametersAndUnsetReadsZero) {
  // Row 2 keeps the drive and only lowers the level.
  const std::vector<std::uint8_t> cells = test::ColumnMajor({{51, 254}, {255, 127}});
  Clipper unit(2, cells.data());
  StereoFrame frame{0.2f, 0.2f};
  unit.Render(&frame, 1);  // before any row: level 0
  EXPECT_EQ(frame.left, 0.0f);
  unit.Tick();
  frame = {0.1f, 0.2f};
  unit.Render(&frame, 1);
  EXPECT_FLOAT_EQ(frame.left, 0.3f);
  unit.Tick();
  frame = {0.1f, 0.2f};
  unit.Render(&frame, 1);
  EXPECT_FLOAT_EQ(frame.left, 0.3f);
  EXPECT_FLOAT_EQ(frame.right, 0.49803922f);
  unit.Tick();  // past the last row: nothing changes
  frame = {0.2f, 0.2f};
  unit.Render(&frame, 1);
  EXPECT_FLOAT_EQ(frame.left, 0.49803922f);
}

}  // namespace
}  // namespace qel
