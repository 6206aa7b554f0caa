// Band-limited oscillators of a BandLimitedVoice and its per-frame loop.
#include "instruments/band_limited_voice.h"

#include "engine/columns/band_limited_synth_columns.h"

namespace qel {

// Turns a note into two base increments, which Render scales by the pitch factor to drive the
// oscillators; their mean goes through the shared voice path and is added to the buffer.
void BandLimitedVoice::NoteOn(std::uint8_t note) {
  const NoteIncrements inc = StartTableNote(state, *owner_pitch_table, note, owner_parameters[kBandLimitedOsc2Tune]);
  increment1 = inc.increment1;
  increment2 = inc.increment2;
}

void BandLimitedVoice::Render(StereoFrame* buffer, int frames) {
  const TableVoiceRun run = StartTableVoiceRender(owner_parameters, kBandLimitedColumns, state);
  // Products of two floats, exact in double precision.
  const double x1 = static_cast<double>(state.pitch_factor) * static_cast<double>(increment1);
  // Both increments are computed once, so they hold for the whole call.
  const double x2 = static_cast<double>(state.pitch_factor) * static_cast<double>(increment2);

  for (int i = 0; i < frames; ++i) {
    const float o1 = oscillator1.Step(x1);
    const float o2 = oscillator2.Step(x2);
    const float mix = static_cast<float>((static_cast<double>(o2) + o1) * 0.5);
    float out;
    // A false result ends the voice's part in this buffer: later frames keep what was already
    // there, and the oscillators have stepped for this frame too.
    if (!TableVoiceFrame(state, run, mix, out)) return;
    buffer[i].left = static_cast<float>(static_cast<double>(buffer[i].left) + out);
    buffer[i].right = static_cast<float>(static_cast<double>(buffer[i].right) + out);
  }
}

}  // namespace qel
