// Curve table construction and the blended reader.
#include "dsp/curve_tables.h"

#include <array>
#include <cmath>

#include "dsp/nearest_integer.h"

namespace qel {
namespace {

// One entry past the end of each curve holds 0, the value both curves reach at
// x = 1: positions from 2,047.5 / 2,048 up to 1 round to index 2,048.
std::array<std::uint16_t, kCurveTableSize + 1> g_curve_a{};
std::array<std::uint16_t, kCurveTableSize + 1> g_curve_b{};

}  // namespace

void BuildCurveTables() {
  for (int i = 0; i < kCurveTableSize; ++i) {
    const float x = static_cast<float>(i) / kCurveTableSize;
    const float root2 = static_cast<float>(std::sqrt(static_cast<double>(x)));
    const float root4 = static_cast<float>(std::sqrt(static_cast<double>(root2)));
    const double xd = x;
    g_curve_a[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::nearbyint((1.0 - root4) * 65535.0));
    g_curve_b[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::nearbyint((1.0 - xd * xd * xd) * 65535.0));
  }
  g_curve_a[kCurveTableSize] = 0;
  g_curve_b[kCurveTableSize] = 0;
}

float ShapeCurve(std::uint16_t shape, float position) {
  if (position >= 1.0f) return 0.0f;
  // A NaN position (no caller produces one) is taken as a finished curve, so
  // nothing below converts it to an integer.
  if (std::isnan(position)) return 0.0f;
  // Positions below 0 read the start of the curves.
  const double x = static_cast<double>(position) * kCurveTableSize;
  // x < 2,048 here; below 0 the sign alone matters.
  const double nearest = x < 0 ? x : NearestInteger(x);
  const std::size_t k = nearest < 0 ? 0 : static_cast<std::size_t>(nearest);
  const std::uint32_t s = shape;
  const std::uint32_t v = ((g_curve_b[k] * (65535u - s)) >> 16) + ((g_curve_a[k] * s) >> 16);
  return static_cast<float>(v / 65535.0);
}

std::uint16_t CurveA(int i) { return g_curve_a[static_cast<std::size_t>(i)]; }
std::uint16_t CurveB(int i) { return g_curve_b[static_cast<std::size_t>(i)]; }

}  // namespace qel
