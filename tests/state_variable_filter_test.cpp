// State-variable filter behaviour over many samples: a coefficient near 0
// barely moves, and a damping of the offset alone rings on.
#include "dsp/state_variable_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/denormal.h"

namespace qel {
namespace {

TEST(StateVariableFilterTest, CoefficientNearZeroPassesAlmostNothing) {
  StateVariableFilter filter;
  SetSvf(filter, 0.0f, 0.0f);
  ASSERT_EQ(filter.f, kDenormalOffset);
  for (int i = 0; i < 1000; ++i) {
    ProcessSvf(filter, 1.0f, kSvfLowPass);
    ASSERT_LT(std::fabs(filter.low), 1e-20f) << i;
    ASSERT_LT(std::fabs(filter.band), 1e-20f) << i;
  }
}

TEST(StateVariableFilterTest, DampingOfTheOffsetAloneRingsWithoutDecay) {
  StateVariableFilter filter;
  SetSvf(filter, 2000.0f, 1.0f);  // q = D
  ASSERT_EQ(filter.q, kDenormalOffset);
  ClearSvf(filter);
  // Inject energy through the band state (the input enters scaled by q).
  filter.band = 1.0f;
  float first = 0.0f;
  float late = 0.0f;
  for (int i = 0; i < 40000; ++i) {
    const float band = std::fabs(ProcessSvf(filter, 0.0f, kSvfBandPass));
    if (i < 1000) first = std::max(first, band);
    if (i >= 39000) late = std::max(late, band);
  }
  EXPECT_GT(first, 0.5f);
  EXPECT_NEAR(late / first, 1.0f, 0.01f);
}

}  // namespace
}  // namespace qel
