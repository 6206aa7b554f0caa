// The unison synth unit: rows of parameters and notes handed to voice pairs.
#include "instruments/unison_synth.h"

#include <algorithm>
#include <cstring>

namespace qel {
namespace {

// The row width holds ten note columns and the voice array twenty voices:
// a block with more note columns plays its first ten (the module check
// rejects such blocks; this keeps a direct caller in bounds too).
int NoteColumnsFor(int voices) { return std::clamp(voices, 0, kUnisonMaxNoteColumns); }

}  // namespace

UnisonSynth::UnisonSynth(int row_count, const std::uint8_t* cells, int note_columns)
    : rows_(cells, row_count, kUnisonParameterCount + NoteColumnsFor(note_columns), kUnisonRowWidth),
      note_columns_(NoteColumnsFor(note_columns)) {
  BuildPitchTable(pitch_table_);
  voices_.reserve(2 * kUnisonMaxNoteColumns);
  // Each voice draws its start phases as it is built: voices in index order.
  for (int v = 0; v < 2 * note_columns_; ++v) {
    voices_.emplace_back(columns_[static_cast<std::size_t>(v / 2)].parameters.data(), &pitch_table_);
  }
  for (int column : {kUnisonOsc1Shape, kUnisonOsc2Shape, kUnisonOsc3Shape}) {
    for (int r = 0; r < row_count; ++r) {
      if (cells[static_cast<std::size_t>(column) * static_cast<std::size_t>(row_count) + r] == kUnisonNoise) {
        plays_noise_ = true;
      }
    }
  }
}

void UnisonSynth::Tick() {
  for (int k = 0; k < note_columns_; ++k) TickGroup(k);
}

void UnisonSynth::TickGroup(int group) {
  Column& column = columns_[static_cast<std::size_t>(group)];
  const std::uint8_t* row = rows_.Row(column.next_row);
  if (row == nullptr) return;
  ++column.next_row;
  ApplyColumnRow(group, row);
}

void UnisonSynth::ApplyRow(const std::uint8_t* row) {
  for (int k = 0; k < note_columns_; ++k) ApplyColumnRow(k, row);
}

// The row's parameters into column k's bytes and its voices, then its note.
void UnisonSynth::ApplyColumnRow(int k, const std::uint8_t* row) {
  Column& column = columns_[static_cast<std::size_t>(k)];
  for (int j = 0; j < kUnisonParameterCount; ++j) {
    if (row[j] != kNoChange) column.parameters[static_cast<std::size_t>(j)] = row[j];
  }
  const std::uint8_t cell = row[kUnisonNote0 + k];
  if (cell != 0) column.pending_note = cell;
  UnisonVoice& first = voices_[static_cast<std::size_t>(2 * k)];
  UnisonVoice& second = voices_[static_cast<std::size_t>(2 * k + 1)];
  first.ApplyUnitParameters();
  second.ApplyUnitParameters();
  std::uint8_t& pending = column.pending_note;
  std::uint8_t& current = column.current_voice;
  if (pending == 0) return;
  if (pending == kNoteOff) {
    // A note-off stays pending until the next note replaces it; sending it
    // again in later rows only re-releases released envelopes, a no-op.
    if (!first.idle) first.VoiceNoteEvent(kNoteOff);
    if (!second.idle) second.VoiceNoteEvent(kNoteOff);
    return;
  }
  if (column.parameters[kUnisonGlide] != 0) {
    voices_[static_cast<std::size_t>(2 * k + current)].VoiceNoteEvent(pending);
  } else {
    // Release the voice that took the column's last note and start the
    // other, so the release rings on under the new note.
    voices_[static_cast<std::size_t>(2 * k + current)].VoiceNoteEvent(kNoteOff);
    voices_[static_cast<std::size_t>(2 * k + 1 - current)].VoiceNoteEvent(pending);
    current = static_cast<std::uint8_t>(1 - current);
  }
  pending = 0;
}

bool UnisonSynth::Render(StereoFrame* buffer, int frames) {
  // Whatever was routed into the unit is discarded.
  if (frames > 0) std::memset(buffer, 0, static_cast<std::size_t>(frames) * sizeof(StereoFrame));
  if (plays_noise_) {
    // Noise draws follow voice order, each voice's whole call at a time.
    for (UnisonVoice& voice : voices_) voice.RenderVoice(buffer, frames);
    return note_columns_ >= 1;
  }
  // Block by block, each block through every sounding voice in order: the
  // voices that hold the same LFO phase or filter cutoffs (a chord's notes)
  // compute them once. Each frame still takes the voices in voice order.
  for (std::size_t v = 0; v < voices_.size(); ++v) sounding_[v] = voices_[v].StartCall(frames, calls_[v]);
  for (int start = 0; start < frames; start += kUnisonBlockFrames) {
    const int count = std::min(kUnisonBlockFrames, frames - start);
    share_.Empty();
    for (std::size_t v = 0; v < voices_.size(); ++v) {
      if (sounding_[v]) voices_[v].RenderBlock(calls_[v], buffer + start, count, &share_);
    }
  }
  return note_columns_ >= 1;
}

bool UnisonSynth::RenderPart(int part, StereoFrame* buffer, int frames) {
  return voices_[static_cast<std::size_t>(part)].RenderVoice(buffer, frames);
}

}  // namespace qel
