// What the two table synths share: the voice pairs and their note handling,
// the amplitude envelope, and the filter path with its cutoff sweep. Each
// synth supplies its own voice type (its oscillators) and its column numbers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "dsp/curve_tables.h"
#include "dsp/pitch_table.h"
#include "dsp/state_variable_filter.h"
#include "engine/columns/table_synth_columns.h"
#include "engine/row_table.h"
#include "engine/unit.h"

namespace qel {

inline constexpr int kTableSynthMaxNoteColumns = 10;
inline constexpr int kTableSynthMaxParameters = 17;

// Envelope, sweep and filter state of one voice, in the order the voices
// document it (the oscillator fields of each voice sit around this block).
struct TableVoiceState {
  // Recomputed from the parameters at the start of every voice render.
  float sweep_position = 0.0f;   // 0 at note on; the sweep acts while it is at most 1
  float sweep_step = 0.0f;       // sweep position per frame: 256 / sweep time byte / 44,100
  float pitch_factor = 0.0f;     // multiplies both oscillator increments
  float cutoff_hz = 0.0f;        // filter base cutoff
  float resonance = 0.0f;        // 0..0.9921875
  float sweep_amount_hz = 0.0f;  // added to the cutoff at the start of the sweep
  // Amplitude envelope.
  float envelope_level = 0.0f;      // last level of attack, decay or hold (0..1)
  std::uint32_t attack_count = 0;   // frames spent in the attack
  std::uint32_t release_count = 0;  // frames left in the release; 0: not releasing
  std::int32_t playing = 0;         // 1 from note on until the release ends
  std::uint32_t decay_count = 0;    // frames spent in the decay
  std::uint32_t hold_count = 0;     // frames spent at the sustain level
  StateVariableFilter filter;
};

// Frame counts and modes a voice render reads, decoded once before its loop.
struct TableVoiceRun {
  std::uint32_t attack_frames;   // A, EnvelopeFrames
  std::uint32_t decay_frames;    // D, EnvelopeFrames
  std::uint32_t release_frames;  // R, EnvelopeFrames
  std::uint32_t hold_frames;     // H, HoldFrames
  float sustain;                 // S = byte / 256
  int filter_mode;               // ProcessSvf mode
  bool filtered;                 // modes 1..5 run the filter; 0 and 6..254 pass the mix
  std::uint16_t sweep_shape;     // ShapeCurve shape, byte × 255
};

// Fills the per-render fields of `state` (pitch factor, cutoff, resonance,
// sweep amount, sweep step) from the parameter bytes and decodes the rest.
TableVoiceRun StartTableVoiceRender(const std::uint8_t* parameters, const TableSynthColumns& columns,
                                    TableVoiceState& state);

// Oscillator increments of a note, in cycles per frame before the pitch
// factor: half the pitch table's frequency, oscillator 2 tuned by its byte.
struct NoteIncrements {
  float increment1;
  float increment2;
};

// The increments of `note`, oscillator 2 raised by its tune byte: the note
// start of the table synths, and of the MonoSynth with its detune byte.
NoteIncrements NoteIncrementsFor(const PitchTable& pitch_table, std::uint8_t note, std::uint8_t osc2_tune_byte);

// Starts a note: the increments as above; envelope counts 0, playing, sweep and envelope level back to
// 0, filter states cleared (its coefficients stay).
NoteIncrements StartTableNote(TableVoiceState& state, const PitchTable& pitch_table, std::uint8_t note,
                              std::uint8_t osc2_tune_byte);

// A note off or a steal: the release starts at once unless it already runs.
// With R = 0 nothing happens, so a voice released with a zero release holds
// its level until a note restarts it (stored songs use that as a drone).
inline void ReleaseTableVoice(TableVoiceState& state, std::uint32_t release_frames) {
  if (state.release_count == 0) state.release_count = release_frames;
}

// One frame of filter path and envelope for `mix`. Writes the voice's output
// to `out` and advances the sweep position; returns false when the voice has
// ended in this frame (it adds nothing to this frame or the rest of the row).
inline bool TableVoiceFrame(TableVoiceState& v, const TableVoiceRun& run, float mix, float& out) {
  float y = mix;
  if (run.filtered) {
    // The sweep may move the cutoff every frame, so the coefficient is
    // recomputed every frame.
    float sweep_hz = 0.0f;
    if (v.sweep_position <= 1.0f) {
      sweep_hz = static_cast<float>(static_cast<double>(ShapeCurve(run.sweep_shape, v.sweep_position)) *
                                    static_cast<double>(v.sweep_amount_hz));
    }
    SetSvf(v.filter, static_cast<float>(static_cast<double>(v.cutoff_hz) + static_cast<double>(sweep_hz)), v.resonance);
    y = ProcessSvf(v.filter, mix, run.filter_mode);
  }

  if (v.release_count > 0) {
    // A release byte changed to 0 while the release runs would divide by
    // zero: the voice ends at this frame instead.
    if (run.release_frames == 0) {
      v.release_count = 0;
      v.playing = 0;
      return false;
    }
    // The gain is the remaining count over the current R, so a release time
    // lowered mid-release raises the gain.
    const double gain = static_cast<double>(v.release_count) / static_cast<double>(run.release_frames);
    --v.release_count;
    if (v.release_count == 0) {
      v.playing = 0;
      return false;
    }
    out = static_cast<float>(gain * static_cast<double>(v.envelope_level) * static_cast<double>(y));
  } else {
    double level;
    if (v.attack_count < run.attack_frames) {
      level = static_cast<double>(v.attack_count) / static_cast<double>(run.attack_frames);
      ++v.attack_count;
    } else if (v.decay_count < run.decay_frames) {
      const double s = run.sustain;
      level = (1.0 - static_cast<double>(v.decay_count) / static_cast<double>(run.decay_frames)) * (1.0 - s) + s;
      ++v.decay_count;
    } else {
      level = run.sustain;
      // H + 2 frames at the sustain level; the last one starts the release
      // for the next frame. With R = 0 the voice stays at sustain for good.
      if (v.hold_count > run.hold_frames) {
        v.release_count = run.release_frames;
      } else {
        ++v.hold_count;
      }
    }
    v.envelope_level = static_cast<float>(level);
    out = static_cast<float>(static_cast<double>(v.envelope_level) * static_cast<double>(y));
  }
  v.sweep_position = static_cast<float>(static_cast<double>(v.sweep_position) + static_cast<double>(v.sweep_step));
  return true;
}

// The unit side of a table synth: parameters, pending notes, voice pairs and
// their sounding flags, the row table and the pitch table. `Voice` provides
// Voice(const std::uint8_t* parameters, const PitchTable* pitch_table),
// NoteOn(note), Render(buffer, frames) and a `state` member.
template <class Voice>
class TableSynth : public Unit {
 public:
  TableSynth(const TableSynth&) = delete;
  TableSynth& operator=(const TableSynth&) = delete;

  void Tick() override;
  void ApplyRow(const std::uint8_t* row) override;
  bool Render(StereoFrame* buffer, int frames) override;

  int note_column_count() const { return note_column_count_; }
  const Voice& voice(int i) const { return voices_[static_cast<std::size_t>(i)]; }
  bool sounding(int i) const { return sounding_[static_cast<std::size_t>(i)] != 0; }
  std::uint8_t pending_note(int c) const { return pending_notes_[static_cast<std::size_t>(c)]; }
  std::uint8_t parameter(int i) const { return parameters_[static_cast<std::size_t>(i)]; }

 protected:
  // `cells` holds the block's column-major cells: the parameter columns,
  // then one note column per note column. More than 10 note columns (the
  // module check rejects them) are cut to 10; their cells are not read.
  TableSynth(const TableSynthColumns& columns, int row_width, int row_count, const std::uint8_t* cells,
             int note_columns)
      : columns_(columns),
        note_column_count_(std::clamp(note_columns, 0, kTableSynthMaxNoteColumns)),
        rows_(cells, row_count, columns.parameter_count + note_column_count_, row_width) {
    BuildPitchTable(pitch_table_);
    voices_.reserve(static_cast<std::size_t>(2 * note_column_count_));
    for (int i = 0; i < 2 * note_column_count_; ++i) voices_.emplace_back(parameters_.data(), &pitch_table_);
  }

 private:
  void HandleNotes();

  const TableSynthColumns columns_;
  std::array<std::uint8_t, kTableSynthMaxParameters> parameters_{};
  std::array<std::uint8_t, kTableSynthMaxNoteColumns> pending_notes_{};
  int note_column_count_;
  // Voice A of column c is voice 2c, voice B is 2c + 1.
  std::vector<Voice> voices_;
  // Set when a voice starts, refreshed from its playing flag after each Render.
  std::array<std::int32_t, 2 * kTableSynthMaxNoteColumns> sounding_{};
  PitchTable pitch_table_{};
  RowTable rows_;  // row cursor and row count
};

template <class Voice>
void TableSynth<Voice>::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row != nullptr) ApplyRow(row);
}

template <class Voice>
void TableSynth<Voice>::ApplyRow(const std::uint8_t* row) {
  for (int i = 0; i < columns_.parameter_count; ++i) {
    if (row[i] != kNoChange) parameters_[static_cast<std::size_t>(i)] = row[i];
  }
  for (int c = 0; c < note_column_count_; ++c) {
    const std::uint8_t cell = row[columns_.parameter_count + c];
    if (cell != 0) pending_notes_[static_cast<std::size_t>(c)] = cell;
  }
  HandleNotes();
}

template <class Voice>
void TableSynth<Voice>::HandleNotes() {
  const std::uint32_t release_frames = EnvelopeFrames(parameters_[static_cast<std::size_t>(columns_.release)]);
  for (int c = 0; c < note_column_count_; ++c) {
    const std::uint8_t note = pending_notes_[static_cast<std::size_t>(c)];
    if (note == 0) continue;
    const std::size_t a = static_cast<std::size_t>(2 * c);
    const std::size_t b = a + 1;
    if (note == kNoteOff) {
      // The pending note stays 255: the note off is applied again at every
      // Tick until another note arrives.
      if (sounding_[a] != 0) ReleaseTableVoice(voices_[a].state, release_frames);
      if (sounding_[b] != 0) ReleaseTableVoice(voices_[b].state, release_frames);
      continue;
    }
    if (sounding_[a] == 0) {
      voices_[a].NoteOn(note);
      sounding_[a] = 1;
      if (sounding_[b] != 0) ReleaseTableVoice(voices_[b].state, release_frames);
    } else {
      ReleaseTableVoice(voices_[a].state, release_frames);
      voices_[b].NoteOn(note);
      sounding_[b] = 1;
    }
    pending_notes_[static_cast<std::size_t>(c)] = 0;
  }
}

template <class Voice>
bool TableSynth<Voice>::Render(StereoFrame* buffer, int frames) {
  std::fill_n(buffer, std::max(frames, 0), StereoFrame{0.0f, 0.0f});
  bool rendered = false;
  for (std::size_t i = 0; i < voices_.size(); ++i) {
    if (sounding_[i] != 0) {
      voices_[i].Render(buffer, frames);
      rendered = true;
    }
    sounding_[i] = voices_[i].state.playing;
  }
  return rendered;
}

}  // namespace qel
