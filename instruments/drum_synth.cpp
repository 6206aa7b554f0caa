// The drum synth: triggers, block-rate pitch curves and the per-frame mix of
// its three parts.
#include "instruments/drum_synth.h"

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/pitch_table.h"
#include "dsp/wave_tables.h"

namespace qel {
namespace {

// Pitch curves are read once per 8 frames; the frequencies hold in between.
constexpr int kControlFrames = 8;

void StartPitchedPart(DrumPitchedPart& part, std::uint8_t trigger, std::uint8_t pitch_time, std::uint8_t decay_time) {
  part.level = DrumTriggerLevel(trigger);
  part.phase_periods = 0.0f;
  part.pitch_position = 0.0f;
  part.amplitude_position = 0.0f;
  part.pitch_step_per_frame = DrumCurveStep(pitch_time);
  part.amplitude_step_per_frame = DrumCurveStep(decay_time);
}

}  // namespace

DrumSynth::DrumSynth(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kDrumSynthColumns, kDrumSynthColumns) {}

void DrumSynth::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row != nullptr) ApplyRow(row);
}

void DrumSynth::ApplyRow(const std::uint8_t* row) {
  // A trigger cell of 0 is stored like any other value: it cancels a trigger
  // still pending from an earlier row in which the unit was not rendered.
  for (int j = 0; j < kDrumSynthColumns; ++j) {
    if (row[j] != kNoChange) columns_[static_cast<std::size_t>(j)] = row[j];
  }
}

bool DrumSynth::Render(StereoFrame* buffer, int frames) {
  std::array<std::uint8_t, kDrumSynthColumns>& c = columns_;
  if (c[kDrumToneTrigger] != 0) {
    StartPitchedPart(tone_, c[kDrumToneTrigger], c[kDrumTonePitchTime], c[kDrumToneDecayTime]);
    c[kDrumToneTrigger] = 0;
  }
  if (c[kDrumMixedTrigger] != 0) {
    StartPitchedPart(mixed_, c[kDrumMixedTrigger], c[kDrumMixedPitchTime], c[kDrumMixedDecayTime]);
    mixed_tone_share_ = ByteOver256(c[kDrumMixedToneShare]);
    c[kDrumMixedTrigger] = 0;
  }
  if (c[kDrumNoiseTrigger] != 0) {
    noise_.level = DrumTriggerLevel(c[kDrumNoiseTrigger]);
    noise_.amplitude_position = 0.0f;
    noise_.amplitude_step_per_frame = DrumCurveStep(c[kDrumNoiseDecayTime]);
    c[kDrumNoiseTrigger] = 0;
  }

  // Pitch and shape columns act at once, also on a sounding part.
  const float base_hz = DrumPitchHz(c[kDrumToneBasePitch]);
  const float sweep_hz = DrumPitchHz(c[kDrumToneSweepPitch]);
  const float sweep_depth_hz = static_cast<float>(static_cast<double>(base_hz) - sweep_hz);
  const float mixed_hz = DrumPitchHz(c[kDrumMixedPitch]);
  const std::uint16_t tone_pitch_shape = DrumCurveShape(c[kDrumTonePitchShape]);
  const std::uint16_t tone_decay_shape = DrumCurveShape(c[kDrumToneDecayShape]);
  const std::uint16_t mixed_pitch_shape = DrumCurveShape(c[kDrumMixedPitchShape]);
  const std::uint16_t mixed_decay_shape = DrumCurveShape(c[kDrumMixedDecayShape]);
  const std::uint16_t noise_decay_shape = DrumCurveShape(c[kDrumNoiseDecayShape]);
  const double tone_level = tone_.level;
  const double mixed_level = mixed_.level;
  const double noise_level = noise_.level;
  const double share = mixed_tone_share_;

  DrumPitchedPart tone = tone_;
  DrumPitchedPart mixed = mixed_;
  DrumNoisePart noise = noise_;
  float tone_hz = 0.0f;
  float mixed_now_hz = 0.0f;
  bool sounded = false;
  for (int i = 0; i < frames; ++i) {
    if (i % kControlFrames == 0) {
      // The sweep depth is added: as the curve falls from about 1 to 0 the
      // tone moves from about 2E − S to E, through 0 Hz when S > 2E.
      tone_hz =
          static_cast<float>(static_cast<double>(base_hz) +
                             static_cast<double>(sweep_depth_hz) * ShapeCurve(tone_pitch_shape, tone.pitch_position));
      mixed_now_hz =
          static_cast<float>(static_cast<double>(mixed_hz) * ShapeCurve(mixed_pitch_shape, mixed.pitch_position));
    }

    float tone_out = 0.0f;
    if (tone.amplitude_position <= 1.0f) {
      sounded = true;
      const double w = ReadWave(kWaveSine, tone.phase_periods);
      const double a = ShapeCurve(tone_decay_shape, tone.amplitude_position);
      const float aw = static_cast<float>(a * w);
      tone_out = static_cast<float>(tone_level * aw);
    }

    // The noise part draws before the mixed part; a finished part draws none.
    float noise_out = 0.0f;
    if (noise.amplitude_position <= 1.0f) {
      sounded = true;
      const float n = static_cast<float>((static_cast<double>(NextNoise()) - 0.5) * 2.0);
      const double a = ShapeCurve(noise_decay_shape, noise.amplitude_position);
      const float an = static_cast<float>(a * n);
      noise_out = static_cast<float>(noise_level * an);
    }

    float mixed_out = 0.0f;
    if (mixed.amplitude_position <= 1.0f) {
      sounded = true;
      // This noise value stays in double precision; only the blend is rounded.
      const double n = (static_cast<double>(NextNoise()) - 0.5) * 2.0;
      const double w = ReadWave(kWaveSine, mixed.phase_periods);
      const float s = static_cast<float>((1.0 - share) * n + share * w);
      const double a = ShapeCurve(mixed_decay_shape, mixed.amplitude_position);
      const float as = static_cast<float>(a * s);
      mixed_out = static_cast<float>(mixed_level * as);
    }

    const float y = static_cast<float>(static_cast<double>(noise_out) + static_cast<double>(tone_out) +
                                       static_cast<double>(mixed_out));
    buffer[i].left = y;
    buffer[i].right = y;

    tone.pitch_position = static_cast<float>(static_cast<double>(tone.pitch_position) + tone.pitch_step_per_frame);
    tone.amplitude_position =
        static_cast<float>(static_cast<double>(tone.amplitude_position) + tone.amplitude_step_per_frame);
    tone.phase_periods = static_cast<float>(static_cast<double>(tone.phase_periods) + HalfCyclesPerFrame(tone_hz));
    mixed.pitch_position = static_cast<float>(static_cast<double>(mixed.pitch_position) + mixed.pitch_step_per_frame);
    mixed.amplitude_position =
        static_cast<float>(static_cast<double>(mixed.amplitude_position) + mixed.amplitude_step_per_frame);
    mixed.phase_periods =
        static_cast<float>(static_cast<double>(mixed.phase_periods) + HalfCyclesPerFrame(mixed_now_hz));
    noise.amplitude_position =
        static_cast<float>(static_cast<double>(noise.amplitude_position) + noise.amplitude_step_per_frame);
  }
  tone_ = tone;
  mixed_ = mixed;
  noise_ = noise;
  return sounded;
}

}  // namespace qel
