// Three-part percussion generator: a swept sine (tone), a noise/sine blend
// whose pitch falls to 0 (mixed) and plain noise, each started by its own
// trigger column and shaped by envelope curves. Mono, written to both sides.
#pragma once

#include <array>
#include <cstdint>

#include "engine/columns/drum_synth_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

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
  void ApplyRow(const std::uint8_t* row) override;
  // Takes the pending triggers, then writes `frames` frames (left = right).
  // True when any part sounded in any frame; a part never triggered counts as
  // sounding at level 0.
  bool Render(StereoFrame* buffer, int frames) override;
  // The noise and mixed parts draw from the shared noise cursor.
  unsigned SharedDraws() const override { return kDrawsNoiseCursor; }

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
