// The white-noise table and its shared cursor.
#pragma once

namespace qel {

inline constexpr int kNoiseTableSize = 1 << 20;

// Fills the table with 1,048,576 RandomUnit draws and puts the cursor at 0.
void BuildNoiseTable();

// Advances the shared cursor (wrapping at 2^20) and returns the entry there:
// the first call after a build returns entry 1.
float NextNoise();

float NoiseTableEntry(int i);
int NoiseCursor();
// Puts the cursor at `cursor` (0 .. kNoiseTableSize − 1), where another
// engine's turn left it, as SetRandomSourceState does for the generator.
void SetNoiseCursor(int cursor);

// Puts the cursor at `cursor` (0..2^20 - 1), where an earlier NoiseCursor()
// found it.
void SetNoiseCursor(int cursor);

}  // namespace qel
