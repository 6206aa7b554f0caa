// Parameter decoding and the note start shared by the two table synths.
#include "instruments/table_synth.h"

#include "engine/columns/synth_scalings.h"

namespace qel {

// Leaves the envelope counts, sweep position and filter memory alone, so changed parameters act on
// a sounding note without restarting it.
TableVoiceRun StartTableVoiceRender(const std::uint8_t* parameters, const TableSynthColumns& columns,
                                    TableVoiceState& state) {
  const auto byte = [parameters](int column) { return static_cast<int>(parameters[column]); };

  state.pitch_factor = PitchOffsetFactor(parameters[columns.pitch_offset]);
  state.cutoff_hz = SynthCutoffHz(parameters[columns.cutoff]);
  state.resonance = ByteOver256(parameters[columns.resonance]);
  state.sweep_amount_hz = SweepDepthHz(parameters[columns.sweep_amount]);
  state.sweep_step = SweepStep(parameters[columns.sweep_time]);

  TableVoiceRun run{};
  // TableVoiceFrame compares these lengths with counts kept across renders, so an edit can move a
  // note between stages: with attack_count at 200, raising the attack from 200 to 300 frames
  // resumes it at level 200/300.
  run.attack_frames = EnvelopeFrames(parameters[columns.attack]);
  run.decay_frames = EnvelopeFrames(parameters[columns.decay]);
  run.release_frames = EnvelopeFrames(parameters[columns.release]);
  run.hold_frames = HoldFrames(parameters[columns.hold]);
  run.sustain = ByteOver256(parameters[columns.sustain]);
  run.filter_mode = byte(columns.filter_mode);
  // Modes 6..254 have no filter output: like mode 0 they pass the mix and
  // leave the filter as it is.
  run.filtered = run.filter_mode >= kSvfLowPass && run.filter_mode <= kSvfConstant;
  run.sweep_shape = SweepShape(parameters[columns.sweep_shape]);
  return run;
}

NoteIncrements NoteIncrementsFor(const PitchTable& pitch_table, std::uint8_t note, std::uint8_t osc2_tune_byte) {
  const float f = pitch_table[note];
  const float ratio = DetuneRatio(osc2_tune_byte);
  // The product is formed in double and rounded to float once, before the increment is taken.
  const float f2 = static_cast<float>(static_cast<double>(f) * static_cast<double>(ratio));
  return {NoteIncrement(f), NoteIncrement(f2)};
}

NoteIncrements StartTableNote(TableVoiceState& state, const PitchTable& pitch_table, std::uint8_t note,
                              std::uint8_t osc2_tune_byte) {
  const NoteIncrements increments = NoteIncrementsFor(pitch_table, note, osc2_tune_byte);
  state.attack_count = 0;
  state.decay_count = 0;
  state.hold_count = 0;
  // A nonzero count would send TableVoiceFrame straight into its release branch, skipping the new
  // attack.
  state.release_count = 0;
  // TableSynth::Render copies this into its sounding flag after each render; left at 0, the voice
  // would drop out after one.
  state.playing = 1;
  state.sweep_position = 0.0f;
  // A release arriving before the first rendered frame then fades from 0, not from the previous
  // note's level.
  state.envelope_level = 0.0f;
  ClearSvf(state.filter);
  return increments;
}

}  // namespace qel
