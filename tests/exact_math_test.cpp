// The engine's sine, cosine and powers: values computed independently to
// 400 bits (rounded to double, then to float), the special cases, and the
// four-lane forms against the scalar ones.
#include "dsp/exact_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qel {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(ExactMathTest, SineAndCosineMatchHighPrecisionValues) {
  struct Case {
    double x;
    float sin;
    float cos;
  };
  // Small, near π/2 and 113π, across the fast reduction's limit (2^26 π/2)
  // and far beyond it.
  constexpr Case kCases[] = {
      {-0.5, -0x1.eaee88p-2f, 0x1.c1528p-1f},        {3.0, 0x1.210386p-3f, -0x1.fae04cp-1f},
      {0x1.921fb54442d18p+0, 1.0f, 0x1.1a6264p-54f}, {355.0, -0x1.f9bd04p-16f, -1.0f},
      {6.0e7, -0x1.060ce2p-1f, -0x1.b7db3ap-1f},     {7.0e8, 0x1.b797ecp-1f, 0x1.067dbcp-1f},
      {1e22, -0x1.b453acp-1f, 0x1.0be2cep-1f},       {1e300, -0x1.a2c16cp-1f, -0x1.269902p-1f},
      {0x1p1023, 0x1.205248p-1f, -0x1.a719f2p-1f},   {1e-300, 0.0f, 1.0f},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Bits(Sin(c.x)), Bits(c.sin)) << c.x;
    EXPECT_EQ(Bits(Cos(c.x)), Bits(c.cos)) << c.x;
    EXPECT_EQ(Bits(Sin(-c.x)), Bits(-c.sin)) << -c.x;
    EXPECT_EQ(Bits(Cos(-c.x)), Bits(c.cos)) << -c.x;
    // The slow path alone gives the same floats.
    EXPECT_EQ(Bits(exact_math_detail::SinSlow(c.x)), Bits(c.sin)) << c.x;
    EXPECT_EQ(Bits(exact_math_detail::CosSlow(c.x)), Bits(c.cos)) << c.x;
  }
}

TEST(ExactMathTest, SineAndCosineSpecialArguments) {
  EXPECT_EQ(Bits(Sin(0.0)), Bits(0.0f));
  EXPECT_EQ(Bits(Sin(-0.0)), Bits(-0.0f));
  EXPECT_EQ(Cos(-0.0), 1.0f);
  for (const double x : {kNaN, static_cast<double>(kInf), -static_cast<double>(kInf)}) {
    EXPECT_TRUE(std::isnan(Sin(x))) << x;
    EXPECT_TRUE(std::isnan(Cos(x))) << x;
    EXPECT_TRUE(std::isnan(SinCos(x).sin)) << x;
  }
  // Below 2^-27 the sine rounds to its argument.
  EXPECT_EQ(Sin(0x1.8p-30), 0x1.8p-30f);
  EXPECT_EQ(Sin(0x1p-149), 0x1p-149f);
}

// Arguments from a congruential sequence: float bit patterns, doubles of
// every magnitude, and doubles next to multiples of π/2, where the rounding
// is most often in doubt.
double SampleArgument(std::uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  const std::uint64_t v = state >> 11;
  switch (state >> 62) {
    case 0:
      return std::bit_cast<float>(static_cast<std::uint32_t>(v));
    case 1:
      return std::bit_cast<double>(v << 11 ^ (v & 0x3FF));
    case 2:
      return static_cast<double>(v % 2000000) * 1.5707963267948966 + static_cast<double>(v % 7) * 1e-9;
    default:
      return static_cast<double>(v) * 0x1p-53 * 4096.0;
  }
}

TEST(ExactMathTest, FourLaneFormsGiveTheScalarBits) {
  std::uint64_t state = 1;
  int slow_lanes = 0;
  for (int i = 0; i < 250000; ++i) {
    double x[4];
    for (double& v : x) v = SampleArgument(state);
    float sines[4];
    SinCosPair pairs[4];
    Sin4(x, sines);
    SinCos4(x, pairs);
    // The wide form fuses its estimate's multiply-adds: the same floats.
    float wide_sines[4];
    SinCosPair wide_pairs[4];
    Sin4OnWideVectors(x, wide_sines);
    SinCos4OnWideVectors(x, wide_pairs);
    for (int j = 0; j < 4; ++j) {
      const float s = Sin(x[j]);
      const float c = Cos(x[j]);
      const SinCosPair p = SinCos(x[j]);
      ASSERT_EQ(Bits(sines[j]), Bits(s)) << x[j];
      ASSERT_EQ(Bits(pairs[j].sin), Bits(s)) << x[j];
      ASSERT_EQ(Bits(pairs[j].cos), Bits(c)) << x[j];
      ASSERT_EQ(Bits(wide_sines[j]), Bits(s)) << x[j];
      ASSERT_EQ(Bits(wide_pairs[j].sin), Bits(s)) << x[j];
      ASSERT_EQ(Bits(wide_pairs[j].cos), Bits(c)) << x[j];
      ASSERT_EQ(Bits(p.sin), Bits(s)) << x[j];
      ASSERT_EQ(Bits(p.cos), Bits(c)) << x[j];
      if (!exact_math_detail::EstimateSinCos(x[j]).in_range) ++slow_lanes;
    }
  }
  // The sample reaches the large-argument path too.
  EXPECT_GT(slow_lanes, 50000);
}

TEST(ExactMathTest, PowersOfTwo) {
  for (int n = -149; n <= 127; ++n) {
    EXPECT_EQ(Exp2(n), std::ldexp(1.0f, n)) << n;
  }
  struct Case {
    double x;
    float expected;
  };
  constexpr Case kCases[] = {
      {0.5, 0x1.6a09e6p+0f},
      {1.0 / 3.0, 0x1.428a3p+0f},
      {127.99999237060547, 0x1.ffff4ep+127f},
      {128.0, kInf},
      {-149.5, 0x1p-149f},  // 2^-149.5 rounds up to the smallest float
      {-150.0, 0.0f},       // half of it rounds to even: 0
      {1e300, kInf},
      {-1e300, 0.0f},
  };
  for (const Case& c : kCases) EXPECT_EQ(Bits(Exp2(c.x)), Bits(c.expected)) << c.x;
  EXPECT_TRUE(std::isnan(Exp2(kNaN)));
}

TEST(ExactMathTest, SemitonePowers) {
  struct Case {
    double x;
    float expected;
  };
  // The ratio is the float nearest 2^(1/12), so twelve steps miss 2 a little.
  constexpr Case kCases[] = {
      {0.0, 1.0f},           {1.0, 1.0594631433486938f}, {12.0, 0x1.00000ap+1f}, {-12.8, 0x1.e8e0ecp-2f},
      {0.5, 0x1.07805ap+0f}, {100.0, 0x1.428a92p+8f},    {1e10, kInf},           {-1e10, 0.0f},
  };
  for (const Case& c : kCases) EXPECT_EQ(Bits(SemitonePow(c.x)), Bits(c.expected)) << c.x;
}

TEST(ExactMathTest, GeneralPowerAndItsSpecialCases) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double base;
    double exponent;
    float expected;
  };
  const Case kCases[] = {
      {0.75, 2.5, 0x1.f2d4a4p-2f},
      {-2.0, 3.0, -8.0f},
      {-2.0, 2.0, 4.0f},
      {0.5, 10.0, 0x1p-10f},
      {kNaN, 0.0, 1.0f},
      {1.0, kNaN, 1.0f},
      {1.0, inf, 1.0f},
      {-1.0, inf, 1.0f},
      {0.0, -1.0, kInf},
      {-0.0, -1.0, -kInf},
      {-0.0, -2.0, kInf},
      {-0.0, 3.0, -0.0f},
      {0.0, 3.0, 0.0f},
      {0.5, inf, 0.0f},
      {0.5, -inf, kInf},
      {2.0, inf, kInf},
      {2.0, -inf, 0.0f},
      {inf, -0.5, 0.0f},
      {inf, 0.5, kInf},
      {-inf, 3.0, -kInf},
      {-inf, -3.0, -0.0f},
      {-inf, 2.0, kInf},
      {0.5, 1e300, 0.0f},
      {2.0, 1e300, kInf},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Bits(Pow(c.base, c.exponent)), Bits(c.expected)) << c.base << " ^ " << c.exponent;
  }
  EXPECT_TRUE(std::isnan(Pow(-2.0, 0.5)));
  EXPECT_TRUE(std::isnan(Pow(kNaN, 1.0)));
  EXPECT_TRUE(std::isnan(Pow(2.0, kNaN)));
  // Decibel gains, kept as doubles: 10^(dB / 20) to the nearest double.
  EXPECT_EQ(PowDouble(10.0, 6.0 / 20.0), 0x1.fec982d5bb8afp+0);
  EXPECT_EQ(PowDouble(10.0, -3.0 / 20.0), 0x1.6a77deae8ab8ap-1);
  EXPECT_EQ(PowDouble(10.0, -1.0), 0x1.999999999999ap-4);
  EXPECT_EQ(PowDouble(-2.0, 3.0), -8.0);
  EXPECT_EQ(PowDouble(0.0, -1.0), std::numeric_limits<double>::infinity());
  // The three uses agree where they overlap.
  for (const double x : {-3.25, 0.1, 7.0, 100.5}) {
    EXPECT_EQ(Bits(Pow(2.0, x)), Bits(Exp2(x))) << x;
    EXPECT_EQ(Bits(Pow(1.0594631433486938, x)), Bits(SemitonePow(x))) << x;
  }
}

}  // namespace
}  // namespace qel
