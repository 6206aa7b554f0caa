// The unison synth (unit type 20): 29 shared parameter columns and up to ten
// note columns, each playing a pair of UnisonVoices that alternate, or one
// voice that glides from note to note.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/pitch_table.h"
#include "engine/columns/unison_synth_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"
#include "instruments/unison_voice.h"

namespace qel {

// The row holds the parameters and ten note columns.
inline constexpr int kUnisonRowWidth = kUnisonParameterCount + kUnisonMaxNoteColumns;

class UnisonSynth : public Unit {
 public:
  // `cells` are the block's column-major cells, `note_columns` its voice
  // count.
  UnisonSynth(int row_count, const std::uint8_t* cells, int note_columns);
  UnisonSynth(const UnisonSynth&) = delete;
  UnisonSynth& operator=(const UnisonSynth&) = delete;

  void Tick() override;
  void ApplyRow(const std::uint8_t* row) override;
  bool Render(StereoFrame* buffer, int frames) override;
  unsigned SharedDraws() const override { return plays_noise_ ? kDrawsRandomSource : 0; }
  int PartCount() const override { return plays_noise_ ? 0 : static_cast<int>(voices_.size()); }
  bool RenderPart(int part, StereoFrame* buffer, int frames) override;
  bool PartsResult() const override { return note_columns_ >= 1; }

  void UseWideVectors(bool on) override {
    for (UnisonVoice& v : voices_) v.wide_vectors = on && WideVectorsAvailable();
  }

  int note_columns() const { return note_columns_; }
  const UnisonVoice& voice(int index) const { return voices_[static_cast<std::size_t>(index)]; }
  int current_voice(int column) const { return current_voice_[static_cast<std::size_t>(column)]; }
  const std::uint8_t* parameters() const { return parameters_.data(); }

 private:
  // Rows, with their cursor and count.
  RowTable rows_;
  // Current parameter bytes, 0 until a row sets them.
  std::array<std::uint8_t, kUnisonParameterCount> parameters_{};
  // Note cells not yet handed out; 0 = none.
  std::array<std::uint8_t, kUnisonMaxNoteColumns> pending_notes_{};
  int note_columns_ = 0;
  // Voices 2k and 2k + 1 belong to note column k.
  std::vector<UnisonVoice> voices_;
  // Which of column k's two voices took its last note: 0 or 1.
  std::array<std::uint8_t, kUnisonMaxNoteColumns> current_voice_{};
  PitchTable pitch_table_{};
  // Some row sets a noise oscillator, whose voices draw from the shared
  // random source while they render.
  bool plays_noise_ = false;
};

}  // namespace qel
