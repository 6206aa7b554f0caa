// Wave-table oscillators of a WavetableVoice and its per-frame loop.
#include "instruments/wavetable_voice.h"

#include "dsp/wave_tables.h"
#include "engine/columns/synth_scalings.h"
#include "engine/columns/wavetable_synth_columns.h"

namespace qel {

void WavetableVoice::NoteOn(std::uint8_t note) {
  const NoteIncrements inc = StartTableNote(state, *owner_pitch_table, note, owner_parameters[kWavetableOsc2Tune]);
  increment1 = inc.increment1;
  increment2 = inc.increment2;
  phase1 = 0.0f;
  phase2 = 0.0f;
}

void WavetableVoice::Render(StereoFrame* buffer, int frames) {
  const TableVoiceRun run = StartTableVoiceRender(owner_parameters, kWavetableColumns, state);
  level1 = OscillatorLevel(owner_parameters[kWavetableOsc1Level]);
  level2 = OscillatorLevel(owner_parameters[kWavetableOsc2Level]);
  const int shape1 = owner_parameters[kWavetableOsc1Shape];
  const int shape2 = owner_parameters[kWavetableOsc2Shape];
  const double step1 = static_cast<double>(increment1) * static_cast<double>(state.pitch_factor);
  const double step2 = static_cast<double>(increment2) * static_cast<double>(state.pitch_factor);

  for (int i = 0; i < frames; ++i) {
    const float o1 = static_cast<float>(static_cast<double>(ReadWave(shape1, phase1)) * level1);
    const float o2 = static_cast<float>(static_cast<double>(ReadWave(shape2, phase2)) * level2);
    const float mix = static_cast<float>((static_cast<double>(o2) + o1) * 0.5);
    float out;
    if (!TableVoiceFrame(state, run, mix, out)) return;
    buffer[i].left = static_cast<float>(static_cast<double>(buffer[i].left) + out);
    buffer[i].right = static_cast<float>(static_cast<double>(buffer[i].right) + out);
    // One subtraction wraps the phase for every increment up to one cycle per
    // frame; the highest note bytes step further, their phases keep growing,
    // and ReadWave wraps whatever it is given.
    phase1 = static_cast<float>(step1 + phase1);
    if (phase1 > 1.0f) phase1 -= 1.0f;
    phase2 = static_cast<float>(step2 + phase2);
    if (phase2 > 1.0f) phase2 -= 1.0f;
  }
}

}  // namespace qel
