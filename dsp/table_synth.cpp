// Parameter scalings and the note start shared by the two table synths.
#include "dsp/table_synth.h"

#include "dsp/synth_scalings.h"

namespace qel {

// Splits the parameter bytes in two: pitch, filter and sweep values go into the voice state, frame
// counts and mode choices into the returned run. Counters, envelope level and sweep position are
// left alone, so a call does not restart a note.
TableVoiceRun StartTableVoiceRender(const std::uint8_t* parameters, const TableSynthColumns& columns,
                                    TableVoiceState& state) {
  const auto byte = [parameters](int column) { return static_cast<int>(parameters[column]); };

  state.pitch_factor = PitchOffsetFactor(parameters[columns.pitch_offset]);
  state.cutoff_hz = FilterCutoffHz(parameters[columns.cutoff]);
  state.resonance = FilterResonance(parameters[columns.resonance]);
  state.sweep_amount_hz = SweepDepthHz(parameters[columns.sweep_amount]);
  state.sweep_step = SweepStep(parameters[columns.sweep_time]);

  TableVoiceRun run;
  // 441 frames are 10 ms at 44,100 Hz: byte 100 gives 44,100 frames, one second.
  run.attack_frames = static_cast<std::uint32_t>(byte(columns.attack)) * 441u;
  run.decay_frames = static_cast<std::uint32_t>(byte(columns.decay)) * 441u;
  run.release_frames = ReleaseFrames(parameters[columns.release]);
  // Hold steps are 100 ms, ten times coarser: byte 5 gives 22,050 frames.
  run.hold_frames = static_cast<std::uint32_t>(byte(columns.hold)) * 4410u;
  // Dividing by 256 keeps the sustain below 1: byte 255 gives 0.99609375.
  run.sustain = static_cast<float>(byte(columns.sustain) * 0.00390625);
  run.filter_mode = byte(columns.filter_mode);
  // Modes 6..254 have no filter output: like mode 0 they pass the mix and
  // leave the filter as it is.
  run.filtered = run.filter_mode >= kSvfLowPass && run.filter_mode <= kSvfConstant;
  // The largest product, 255 × 255 = 65,025, still fits 16 bits.
  run.sweep_shape = static_cast<std::uint16_t>(byte(columns.sweep_shape) * 255);
  return run;
}

NoteIncrements StartTableNote(TableVoiceState& state, const PitchTable& pitch_table, std::uint8_t note,
                              std::uint8_t osc2_tune_byte) {
  const float f = pitch_table[note];
  const float ratio = DetuneRatio(osc2_tune_byte);
  // The product is rounded to float before the increment is formed; skipping that step could
  // change the last bits of increment2.
  const float f2 = static_cast<float>(static_cast<double>(f) * static_cast<double>(ratio));

  NoteIncrements increments;
  increments.increment1 = static_cast<float>(static_cast<double>(f) * 0.5 / 44100.0);
  increments.increment2 = static_cast<float>(0.5 * static_cast<double>(f2) / 44100.0);

  // Every stage counter restarts together, so nothing from the previous note shortens this one.
  state.attack_count = 0;
  state.decay_count = 0;
  state.hold_count = 0;
  state.release_count = 0;
  state.playing = 1;
  state.sweep_position = 0.0f;
  state.envelope_level = 0.0f;
  ClearSvf(state.filter);
  return increments;
}

}  // namespace qel
