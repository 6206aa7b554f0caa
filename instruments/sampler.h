// Plays decoded samples from ten slots, two voices per note column, at a
// pitch relative to NoteByte 0x41 (the sample's own rate). Mono, added
// equally to both sides. The bank is decoded once, at construction.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/pitch_table.h"
#include "engine/columns/sampler_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"
#include "instruments/sampler_voice.h"

namespace qel {

class Sampler : public Unit {
 public:
  // `bank` is the block's first byte after its 7-byte header (the bank's
  // count byte); the cells follow the bank. `voices` is the note column count.
  Sampler(int row_count, const std::uint8_t* bank, int voices);
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  void Tick() override;
  void ApplyRow(const std::uint8_t* row) override;
  // Clears the buffer and adds the sounding voices. True when any voice was
  // rendered, whether or not it made a sound.
  bool Render(StereoFrame* buffer, int frames) override;

  const SampleSlots& slots() const { return slots_; }
  int sample_count() const { return sample_count_; }

  // One line per slot that a bank record filled but that decoded to no
  // samples, naming the slot and why: its notes are silent.
  std::vector<std::string> LoadWarnings() const override;

 private:
  RowTable rows_;
  std::array<std::uint8_t, kSamplerMaxColumns * kSamplerCellsPerColumn> current_row_{};
  int note_columns_;
  // Voice A of note column c is voice 2c, voice B is 2c + 1.
  std::vector<SamplerVoice> voices_;
  // Set when a voice starts; refreshed from its playing flag after every
  // Render, so a note off still lets its row sound to the end.
  std::array<bool, 2 * kSamplerMaxColumns> sounding_{};
  PitchTable pitch_table_{};
  SampleSlots slots_;
  int sample_count_ = 0;
};

}  // namespace qel
