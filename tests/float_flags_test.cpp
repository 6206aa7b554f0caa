// The build's floating-point flags: every formula is evaluated exactly as
// written, so the test binary, built with the same flags as the engine, must
// neither fuse a multiplication into an addition (-ffp-contract=off) nor
// reassociate or assume away NaNs (no fast-math).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel {
namespace {

// a × b + c, which a fused multiply-add would round once instead of twice.
// On x86-64 the function may use FMA instructions, so that a build which
// allows contraction contracts it wherever the processor can run it.
#if defined(__x86_64__)
__attribute__((target("fma")))
#endif
__attribute__((noinline)) double
MultiplyAdd(double a, double b, double c) {
  return a * b + c;
}

__attribute__((noinline)) double AddThenSubtract(double a, double b) { return (a + b) - b; }

__attribute__((noinline)) bool IsNaN(double x) { return x != x; }

bool CanFuse() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("fma");
#else
  return true;
#endif
}

TEST(FloatFlagsTest, MultiplyAndAddRoundSeparately) {
  if (!CanFuse()) GTEST_SKIP() << "this processor has no fused multiply-add";
  // (1 + 2^-30)(1 − 2^-30) = 1 − 2^-60 rounds to 1, so the sum is 0; fused,
  // it would be −2^-60.
  volatile double a = 1.0 + 0x1p-30;
  volatile double b = 1.0 - 0x1p-30;
  volatile double c = -1.0;
  EXPECT_EQ(MultiplyAdd(a, b, c), 0.0);
}

TEST(FloatFlagsTest, NoFastMath) {
#ifdef __FAST_MATH__
  ADD_FAILURE() << "built with fast-math";
#endif
#ifdef __FINITE_MATH_ONLY__
  EXPECT_EQ(__FINITE_MATH_ONLY__, 0) << "built assuming no NaN or infinity";
#endif
  volatile double one = 1.0;
  volatile double big = 0x1p60;
  EXPECT_EQ(AddThenSubtract(one, big), 0.0);
  volatile double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(IsNaN(nan));
}

}  // namespace
}  // namespace qel
