// Parameter scalings and the note start shared by the two table synths.
#include "dsp/table_synth.h"

#include <cmath>

namespace qel {
namespace {

// 2^(1/12) as a float, used as this exact value.
constexpr double kSemitoneRatio = 1.0594631433486938;
// 22,050 / 255 as a float: Hz per cutoff step.
constexpr double kCutoffStepHz = 86.47058868408203;

}  // namespace

TableVoiceRun StartTableVoiceRender(const std::uint8_t* parameters, const TableSynthColumns& columns,
                                    TableVoiceState& state) {
  const auto byte = [parameters](int column) { return static_cast<int>(parameters[column]); };

  // Tenths of a semitone around 128; the exponent is rounded first.
  const float exponent = static_cast<float>((byte(columns.pitch_offset) - 128) / 10.0);
  state.pitch_factor = static_cast<float>(std::pow(kSemitoneRatio, static_cast<double>(exponent)));
  state.cutoff_hz = static_cast<float>(byte(columns.cutoff) * kCutoffStepHz);
  state.resonance = static_cast<float>(byte(columns.resonance) * 0.00390625);
  state.sweep_amount_hz = static_cast<float>(byte(columns.sweep_amount) * 100.0);
  // A sweep time of 0 gives an infinite step: only the first frame after a
  // note on is swept.
  state.sweep_step = static_cast<float>(256.0 / byte(columns.sweep_time) / 44100.0);

  TableVoiceRun run;
  run.attack_frames = static_cast<std::uint32_t>(byte(columns.attack)) * 441u;
  run.decay_frames = static_cast<std::uint32_t>(byte(columns.decay)) * 441u;
  run.release_frames = ReleaseFrames(parameters[columns.release]);
  run.hold_frames = static_cast<std::uint32_t>(byte(columns.hold)) * 4410u;
  run.sustain = static_cast<float>(byte(columns.sustain) * 0.00390625);
  run.filter_mode = byte(columns.filter_mode);
  // Modes 6..254 have no filter output: like mode 0 they pass the mix and
  // leave the filter as it is.
  run.filtered = run.filter_mode >= kSvfLowPass && run.filter_mode <= kSvfConstant;
  run.sweep_shape = static_cast<std::uint16_t>(byte(columns.sweep_shape) * 255);
  return run;
}

NoteIncrements StartTableNote(TableVoiceState& state, const PitchTable& pitch_table, std::uint8_t note,
                              std::uint8_t osc2_tune_byte) {
  const float f = pitch_table[note];
  const float t = static_cast<float>((osc2_tune_byte - 128) * 0.0078125);
  const float ratio = static_cast<float>(std::pow(kSemitoneRatio, static_cast<double>(t)));
  const float f2 = static_cast<float>(static_cast<double>(f) * static_cast<double>(ratio));

  NoteIncrements increments;
  increments.increment1 = static_cast<float>(static_cast<double>(f) * 0.5 / 44100.0);
  increments.increment2 = static_cast<float>(0.5 * static_cast<double>(f2) / 44100.0);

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
