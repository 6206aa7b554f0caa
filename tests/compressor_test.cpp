// Compressor: magnitude above the threshold divided by the ratio, then gain.
#include "effects/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/test_support.h"

namespace qel {
namespace {

using test::MakeTicked;

float Compress(std::uint8_t threshold, std::uint8_t ratio, std::uint8_t gain, float x) {
  auto unit = MakeTicked<Compressor>({{threshold, ratio, gain}});
  StereoFrame frame{x, x};
  EXPECT_TRUE(unit->Render(&frame, 1));
  return frame.left;
}

TEST(CompressorTest, StatedValues) {
  // Threshold 128 is 0.50196081, gain 13 is 1.0196079.
  const float t = static_cast<float>(128 / 255.0);
  const float g = static_cast<float>(13 / 255.0 * 20.0);
  EXPECT_FLOAT_EQ(g, 1.0196079f);
  struct Case {
    std::uint8_t threshold, ratio, gain;
    float in, out;
  } const kCases[] = {
      {128, 2, 13, 0.9f, 0.71472520f}, {128, 2, 13, -0.3f, -0.30588239f},  // below the threshold only the gain applies
      {0, 4, 13, 0.5f, 0.12745099f},                                       // threshold 0 divides every magnitude
      {128, 2, 13, t, t * g},                                              // at the threshold: not compressed
      {128, 2, 13, -t, -t * g},        {128, 1, 13, 0.9f, 0.9f * g},       // ratio 1: a plain gain stage
      {100, 3, 0, 0.9f, 0.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.threshold) << " " << int(c.ratio) << " " << c.in);
    EXPECT_FLOAT_EQ(Compress(c.threshold, c.ratio, c.gain, c.in), c.out);
  }
}

TEST(CompressorTest, RatioZeroAndNanFollowIeeeArithmetic) {
  EXPECT_EQ(Compress(128, 0, 13, 0.9f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(Compress(128, 0, 13, -0.9f), -std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(Compress(128, 0, 13, 0.25f), 0.25f * 1.0196079f);  // below the threshold: no division
  EXPECT_TRUE(std::isnan(Compress(128, 2, 13, std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace qel
