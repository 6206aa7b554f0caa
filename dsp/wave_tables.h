// The six single-period wave tables and their interpolating reader.
#pragma once

#include <cstdint>

namespace qel {

inline constexpr int kWaveTableSize = 2048;

enum WaveShape : int {
  kWaveSine = 0,
  kWaveSquare = 1,
  kWaveSaw = 2,
  kWaveNoise = 3,
  kWaveTriangle = 4,
  kWaveSilence = 5,
};
inline constexpr int kWaveShapeCount = 6;

// Fills the six tables; the noise shape draws 2,048 values from the random
// source, so this must run before anything else draws.
void BuildWaveTables();

// Shape 0..5 at phase (periods; 1.0 is one period, any value wraps with
// period 1). Linear interpolation anchored at the nearest entry. A shape
// outside 0..5 reads silence.
float ReadWave(int shape, float phase);

// Entry j of a table, for tests and tools.
float WaveTableEntry(int shape, int j);

}  // namespace qel
