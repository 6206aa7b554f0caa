// MonoSynth note events, derived values and the two-voice frame loop.
#include "instruments/mono_synth.h"

#include <cmath>

#include "dsp/curve_tables.h"
#include "dsp/wave_tables.h"
#include "engine/columns/synth_scalings.h"
#include "instruments/table_synth.h"

namespace qel {
namespace {

constexpr float kMaxCutoffHz = static_cast<float>(kNyquistHz);
// The sweep always follows curve A, 1 − x^(1/4): a jump up at note on that
// falls back steeply at first.
constexpr std::uint16_t kSweepShape = 65535;

// Values fixed for one voice over one render.
struct MonoRun {
  int shape1;
  int shape2;
  int filter_mode;
  bool filtered;  // modes 1..5; 0 and 6..254 leave the oscillators unfiltered
};

MonoRun StartRun(const MonoVoice& v) {
  MonoRun run{};
  run.shape1 = v.parameters[kMonoOsc1Shape];
  run.shape2 = v.parameters[kMonoOsc2Shape];
  run.filter_mode = v.parameters[kMonoFilterMode];
  run.filtered = run.filter_mode >= kSvfLowPass && run.filter_mode <= kSvfConstant;
  return run;
}

inline float VoiceFrame(MonoVoice& v, const MonoRun& run) {
  const float a1 =
      static_cast<float>(static_cast<double>(ReadWave(run.shape1, static_cast<float>(v.osc1_phase))) * v.osc1_level);
  const float a2 =
      static_cast<float>(static_cast<double>(ReadWave(run.shape2, static_cast<float>(v.osc2_phase))) * v.osc2_level);
  float s = static_cast<float>((static_cast<double>(a2) + a1) * 0.5);
  // s is a 32-bit value: rounded after the fade factor and again after the
  // attack factor.
  if (v.fade_counter > 0) {
    s = static_cast<float>(static_cast<double>(s) * (static_cast<double>(v.fade_counter) / 600.0));
    --v.fade_counter;
  }
  if (v.attack_counter < kMonoAttackFrames) {
    s = static_cast<float>(static_cast<double>(s) * (static_cast<double>(v.attack_counter) / 60.0));
    ++v.attack_counter;
  }
  float out = s;
  if (run.filtered) {
    float sweep_hz = 0.0f;
    if (v.sweep_position <= 1.0f) {
      sweep_hz = static_cast<float>(static_cast<double>(ShapeCurve(kSweepShape, v.sweep_position)) *
                                    static_cast<double>(v.sweep_depth_hz));
    }
    float cutoff_hz = static_cast<float>(static_cast<double>(v.base_cutoff_hz) + static_cast<double>(sweep_hz));
    if (cutoff_hz > kMaxCutoffHz) cutoff_hz = kMaxCutoffHz;
    SetSvf(v.filter, cutoff_hz, v.resonance);
    out = ProcessSvf(v.filter, s, run.filter_mode);
  }
  v.sweep_position = static_cast<float>(static_cast<double>(v.sweep_position) + static_cast<double>(v.sweep_step));
  v.osc1_phase += v.osc1_step;
  v.osc2_phase += v.osc2_step;
  return out;
}

}  // namespace

MonoSynth::MonoSynth(int row_count, const std::uint8_t* cells) : rows_(cells, row_count, kMonoRowWidth, kMonoRowWidth) {
  // Both voices start entirely zero, the filters' constant included, so
  // filter mode 5 returns 0 here (the other synths' filters keep 1.0).
  current_.filter.seventh = 0.0f;
  fading_.filter.seventh = 0.0f;
  BuildPitchTable(pitch_table_);
  current_.parameters[kMonoOsc1Shape] = kWaveSaw;
}

void MonoSynth::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row != nullptr) ApplyRow(row);
}

void MonoSynth::ApplyRow(const std::uint8_t* row) {
  for (int i = 0; i < kMonoParameterCount; ++i) {
    if (row[i] != kNoChange) current_.parameters[i] = row[i];
  }
  if (row[kMonoNote] != 0) pending_note_ = row[kMonoNote];
}

void MonoSynth::TakePendingNote() {
  const std::int32_t p = pending_note_;
  if (p == 0) return;
  // Every note event hands the whole current voice (phases, counters,
  // derived values, filter) to the fading slot, cutting short any fade still
  // in progress there. An inactive voice copies as inactive: nothing fades.
  fading_ = current_;
  fading_.fade_counter = kMonoFadeFrames;
  pending_note_ = 0;
  if (p == kNoteOff) {
    current_.active = 0;
    return;
  }
  MonoVoice& v = current_;
  v.fade_counter = 0;
  const NoteIncrements increments =
      NoteIncrementsFor(pitch_table_, static_cast<std::uint8_t>(p), v.parameters[kMonoDetune]);
  v.osc1_step = increments.increment1;
  v.osc2_step = increments.increment2;
  v.attack_counter = 0;
  v.active = 1;
  v.osc1_phase = 0.0;
  v.osc2_phase = 0.0;
  v.sweep_position = 0.0f;
  ClearSvf(v.filter);
}

bool MonoSynth::Render(StereoFrame* buffer, int frames) {
  TakePendingNote();

  // Only the current voice follows the parameters. The fading voice keeps
  // the derived values it had when it was copied, which happened above,
  // before this recomputation.
  MonoVoice& v = current_;
  v.osc1_level = OscillatorLevel(v.parameters[kMonoOsc1Level]);
  v.osc2_level = OscillatorLevel(v.parameters[kMonoOsc2Level]);
  v.sweep_step = SweepStep(v.parameters[kMonoSweepTime]);
  v.base_cutoff_hz = SynthCutoffHz(v.parameters[kMonoCutoff]);
  v.resonance = ByteOver256(v.parameters[kMonoResonance]);
  v.sweep_depth_hz = SweepDepthHz(v.parameters[kMonoSweepDepth]);

  const MonoRun fading_run = StartRun(fading_);
  const MonoRun current_run = StartRun(current_);
  for (int i = 0; i < frames; ++i) {
    float left = 0.0f;
    float right = 0.0f;
    if (fading_.active != 0 && fading_.fade_counter != 0) {
      const float out = VoiceFrame(fading_, fading_run);
      left = static_cast<float>(static_cast<double>(left) + out);
      right = static_cast<float>(static_cast<double>(right) + out);
    }
    if (current_.active != 0) {
      const float out = VoiceFrame(current_, current_run);
      left = static_cast<float>(static_cast<double>(left) + out);
      right = static_cast<float>(static_cast<double>(right) + out);
    }
    buffer[i].left = left;
    buffer[i].right = right;
  }
  return true;
}

}  // namespace qel
