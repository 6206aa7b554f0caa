// The two envelope curves and the reader that blends them.
#pragma once

#include <cstdint>

namespace qel {

inline constexpr int kCurveTableSize = 2048;

// Curve A: 1 − x^(1/4); curve B: 1 − x³; x = i / 2,048, scaled to 0..65,535.
void BuildCurveTables();

// The curve at position 0..1, blended by shape: 0 is curve B alone, 65,535
// curve A alone. Positions of 1 and more read 0.
float ShapeCurve(std::uint16_t shape, float position);

std::uint16_t CurveA(int i);
std::uint16_t CurveB(int i);

}  // namespace qel
