// Folder: gain, then a fold about ±level.
#include "effects/folder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/test_support.h"

namespace qel {
namespace {

using test::MakeTicked;

float Fold(std::uint8_t drive, std::uint8_t level, std::uint8_t amount, float x) {
  auto unit = MakeTicked<Folder>({{drive, level, amount}});
  StereoFrame frame{x, -x};
  EXPECT_TRUE(unit->Render(&frame, 1));
  // The lower fold mirrors the upper one.
  if (!std::isnan(frame.left)) {
    EXPECT_EQ(frame.left, -frame.right);
  }
  return frame.left;
}

TEST(FolderTest, StatedValues) {
  // Fold level 51 is L = 0.2; fold amount 254 is f = 0.99607843.
  struct Case {
    std::uint8_t drive, level, amount;
    float in, out;
  } const kCases[] = {
      {0, 51, 0, 0.5f, 0.2f},  // amount 0 holds everything beyond ±L at ±L
      {0, 51, 0, -0.5f, -0.2f},
      {0, 51, 0, 0.1f, 0.1f},
      {0, 51, 254, 0.5f, 0.097651675f},
      {0, 51, 254, -0.5f, -0.097651675f},
      {0, 51, 254, 1.0f, 0.19530638f},
      {0, 51, 254, 0.2f, 0.2f},  // exactly at the level: unchanged
      {254, 254, 254, 0.001f, 0.001f * 100.60784f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.drive) << " " << int(c.level) << " " << int(c.amount) << " " << c.in);
    EXPECT_FLOAT_EQ(Fold(c.drive, c.level, c.amount, c.in), c.out);
  }
}

TEST(FolderTest, FoldsLinearlyBackTowardsZero) {
  // With f near 1 the output falls from L at L to near 0 at 2L, and rises
  // again to near L at 3L: a triangle of period 2L / f.
  const float level = 0.2f;
  for (float x = 0.2f; x < 1.0f; x += 0.01f) {
    const float y = Fold(0, 51, 254, x);
    EXPECT_GE(y, 0.0f) << x;
    EXPECT_LE(y, level) << x;
  }
  EXPECT_NEAR(Fold(0, 51, 254, 0.4f), 0.0f, 0.01f);
  EXPECT_NEAR(Fold(0, 51, 254, 0.6f), level, 0.01f);
}

TEST(FolderTest, FoldLevelZeroFollowsIeeeArithmetic) {
  EXPECT_TRUE(std::isnan(Fold(0, 0, 128, 0.5f)));
  EXPECT_EQ(Fold(0, 0, 128, 0.0f), 0.0f);
}

}  // namespace
}  // namespace qel
