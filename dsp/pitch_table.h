// Note frequencies: the table each pitched unit builds for itself.
#pragma once

#include <array>

#include "dsp/audio_frame.h"

namespace qel {

// Entry i is the frequency in Hz of NoteByte i: high nibble octave, low nibble
// semitone (1 = C). There is no entry 255, the note-off byte.
using PitchTable = std::array<float, 255>;

// entry i = float(float(2^float(e / 12)) × 16.3516), e = 12 × (i >> 4) + (i & 15) − 1.
void BuildPitchTable(PitchTable& table);

// Cycles per frame of an oscillator at half of `hz` (the synths play their
// notes at half the table's frequency), kept in double.
inline double HalfCyclesPerFrame(double hz) { return hz * 0.5 / kSampleRateHz; }

// HalfCyclesPerFrame rounded to the float an oscillator increment holds.
inline float NoteIncrement(float hz) { return static_cast<float>(HalfCyclesPerFrame(hz)); }

}  // namespace qel
