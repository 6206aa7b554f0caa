// Note frequencies: the table each pitched unit builds for itself.
#pragma once

#include <array>

namespace qel {

// Entry i is the frequency in Hz of NoteByte i: high nibble octave, low nibble
// semitone (1 = C). There is no entry 255, the note-off byte.
using PitchTable = std::array<float, 255>;

// entry i = float(float(2^float(e / 12)) × 16.3516), e = 12 × (i >> 4) + (i & 15) − 1.
void BuildPitchTable(PitchTable& table);

}  // namespace qel
