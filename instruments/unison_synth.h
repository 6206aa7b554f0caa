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
  // Each note column ticks its own pair of voices.
  int PartGroups() const override { return PartCount() > 0 ? note_columns_ : 0; }
  void TickGroup(int group) override;

  void UseWideVectors(bool on) override {
    for (UnisonVoice& v : voices_) v.wide_vectors = on && WideVectorsAvailable();
  }

  int note_columns() const { return note_columns_; }
  const UnisonVoice& voice(int index) const { return voices_[static_cast<std::size_t>(index)]; }
  int current_voice(int column) const { return columns_[static_cast<std::size_t>(column)].current_voice; }
  // The parameter bytes as column 0 has applied them (every column holds
  // the same bytes between rows).
  const std::uint8_t* parameters() const { return columns_[0].parameters.data(); }

 private:
  // One note column and what it has applied of the rows: its voices read
  // its own copy of the parameter bytes, so that columns can tick apart
  // from one another (on several threads, rows apart).
  struct Column {
    int next_row = 0;  // the next row of rows_ to apply
    // Current parameter bytes, 0 until a row sets them.
    std::array<std::uint8_t, kUnisonParameterCount> parameters{};
    std::uint8_t pending_note = 0;   // the note cell not yet handed out; 0 = none
    std::uint8_t current_voice = 0;  // which of the two voices took the last note
  };
  void ApplyColumnRow(int k, const std::uint8_t* row);

  // Rows; each column keeps its own place in them.
  RowTable rows_;
  std::array<Column, kUnisonMaxNoteColumns> columns_{};
  int note_columns_ = 0;
  // Voices 2k and 2k + 1 belong to note column k.
  std::vector<UnisonVoice> voices_;
  // Render's own, for its voices block by block.
  std::array<UnisonVoiceCall, 2 * kUnisonMaxNoteColumns> calls_{};
  std::array<bool, 2 * kUnisonMaxNoteColumns> sounding_{};
  UnisonBlockShare share_;
  PitchTable pitch_table_{};
  // Some row sets a noise oscillator, whose voices draw from the shared
  // random source while they render.
  bool plays_noise_ = false;
};

}  // namespace qel
