// Three-part percussion generator: a swept sine (tone), a noise/sine blend
// whose pitch falls to 0 (mixed) and plain noise, each started by its own
// trigger column and shaped by envelope curves. Mono, written to both sides.
#pragma once

#include <array>
#include <cstdint>

#include "engine/unit.h"

namespace qel {

// Column indices of a DrumSynth row (14 parameters, then 3 triggers).
enum DrumSynthColumn : int {
  kDrumToneSweepPitch = 0,    // S = byte × 21.5 Hz
  kDrumToneBasePitch = 1,     // E = byte × 21.5 Hz
  kDrumTonePitchTime = 2,     // pitch curve lasts byte / 256 s
  kDrumTonePitchShape = 3,    // curve shape byte × 256
  kDrumToneDecayTime = 4,     // amplitude curve lasts byte / 256 s
  kDrumToneDecayShape = 5,    // curve shape byte × 256
  kDrumMixedPitch = 6,        // P = byte × 21.5 Hz
  kDrumMixedToneShare = 7,    // sine share byte / 256
  kDrumMixedPitchTime = 8,    // pitch curve lasts byte / 256 s
  kDrumMixedPitchShape = 9,   // curve shape byte × 256
  kDrumMixedDecayTime = 10,   // amplitude curve lasts byte / 256 s
  kDrumMixedDecayShape = 11,  // curve shape byte × 256
  kDrumNoiseDecayTime = 12,   // amplitude curve lasts byte / 256 s
  kDrumNoiseDecayShape = 13,  // curve shape byte × 256
  kDrumToneTrigger = 14,      // 0 none pending; 1..254 level byte / 255
  kDrumMixedTrigger = 15,
  kDrumNoiseTrigger = 16,
  kDrumSynthColumns = 17,
};

// A part with a pitch curve (tone and mixed).
struct DrumPitchedPart {
  float level = 0.0f;
  float phase_periods = 0.0f;  // not wrapped: grows until the next trigger
  float pitch_position = 0.0f;
  float pitch_step_per_frame = 0.0f;
  float amplitude_position = 0.0f;  // the part sounds while this is ≤ 1
  float amplitude_step_per_frame = 0.0f;
};

struct DrumNoisePart {
  float level = 0.0f;
  float amplitude_position = 0.0f;
  float amplitude_step_per_frame = 0.0f;
};

class DrumSynth : public Unit {
 public:
  DrumSynth(int row_count, const std::uint8_t* cells);

  void Tick() override;
  // Takes the pending triggers, then writes `frames` frames (left = right).
  // True when any part sounded in any frame; a part never triggered counts as
  // sounding at level 0.
  bool Render(StereoFrame* buffer, int frames, float scale) override;
  // The noise and mixed parts draw from the shared noise cursor; a trigger
  // taken in Render can start them, so the unit always counts as drawing.
  bool DrawsShared() const override { return true; }

 private:
  RowTable rows_;
  // The column bytes; the trigger bytes hold a pending trigger until Render.
  std::array<std::uint8_t, kDrumSynthColumns> columns_{};
  DrumPitchedPart tone_;
  DrumPitchedPart mixed_;
  float mixed_tone_share_ = 0.0f;  // column 7 / 256, fixed at the trigger
  DrumNoisePart noise_;
};

}  // namespace qel
