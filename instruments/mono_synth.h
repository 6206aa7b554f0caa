// The MonoSynth: a monophonic synth whose every note event copies the
// sounding voice into a second slot, where it fades out over 600 frames while
// the new note starts, so notes never cut off. It writes its own buffer.
#pragma once

#include <cstdint>

#include "dsp/pitch_table.h"
#include "engine/row_table.h"
#include "engine/unit.h"
#include "instruments/mono_voice.h"

namespace qel {

class MonoSynth final : public Unit {
 public:
  MonoSynth(int row_count, const std::uint8_t* cells);

  void Tick() override;
  void ApplyRow(const std::uint8_t* row) override;
  // Takes the pending note, updates the current voice's derived values and
  // writes `frames` frames (0 frames still does the first two); always true.
  bool Render(StereoFrame* buffer, int frames) override;

  const MonoVoice& current_voice() const { return current_; }
  const MonoVoice& fading_voice() const { return fading_; }
  std::int32_t pending_note() const { return pending_note_; }

 private:
  void TakePendingNote();

  MonoVoice current_;                // plays the latest note; its parameter bytes are the unit's
  MonoVoice fading_;                 // the previous voice, fading out after a note event
  std::int32_t pending_note_ = 255;  // 0 none, 255 release, else a NoteByte
  PitchTable pitch_table_{};
  RowTable rows_;  // row cursor and row count
};

}  // namespace qel
