// Builds the note frequency table.
#include "dsp/pitch_table.h"

#include <cmath>

#include "dsp/exact_math.h"

namespace qel {

void BuildPitchTable(PitchTable& table) {
  for (int i = 0; i < 255; ++i) {
    // Byte 0x4A gives 48 + 10 − 1 = 57, hence 2^4.75 × 16.3516, about 440 Hz; low nibble 0 falls a
    // semitone below that octave's C.
    const int e = 12 * (i >> 4) + (i & 15) - 1;
    const float x = static_cast<float>(e / 12.0);
    const float p = Exp2(static_cast<double>(x));
    table[static_cast<std::size_t>(i)] = static_cast<float>(p * 16.3516);
  }
}

}  // namespace qel
