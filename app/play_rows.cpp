// The player's view of the engine: its row step, its master volume.
#include "app/play_rows.h"

#include <algorithm>
#include <string_view>

#include "engine/unit_types.h"

namespace qel {

// Steps the engine for the player and turns typed keys into rows of cells. A key passes through
// KeySemitone and NoteAbove to become a note byte, which NoteRow places in one voice's cells;
// NoteVoices tells how many voices can take it.
int PlayNextRow(SongEngine& engine, StereoFrame* mix) { return AdvanceRow(engine, mix); }

std::uint8_t MasterVolume(const SongEngine& engine) { return engine.master.volume(); }

int KeySemitone(char key) {
  constexpr std::string_view kLower = "zsxdcvgbhnjm";
  constexpr std::string_view kUpper = "q2w3er5t6y7u";
  if (key == 0) return -1;
  if (const std::size_t at = kLower.find(key); at != std::string_view::npos) return static_cast<int>(at);
  if (const std::size_t at = kUpper.find(key); at != std::string_view::npos) return 12 + static_cast<int>(at);
  return -1;
}

std::uint8_t NoteAbove(int octave, int semitone) {
  // Semitones past 11 carry into the octave: octave 4 with semitone 14 gives octave 5, low nibble
  // 3, so 0x53.
  const int o = octave + semitone / 12;
  if (o < 0 || o > 9 || semitone < 0) return 0;
  return static_cast<std::uint8_t>((o << 4) | (semitone % 12 + 1));
}

namespace {

// The cell of the voice's group that holds its note; -1 when there is none.
int NoteCell(const UnitTypeInfo& type) {
  for (const ColumnInfo& column : type.notes) {
    if (column.role == ColumnRole::kNote) return column.index;
  }
  return -1;
}

}  // namespace

int NoteVoices(std::uint8_t type, int voices) {
  const UnitTypeInfo& info = UnitType(type);
  if (info.kind != UnitKind::kInstrument || NoteCell(info) < 0) return 0;
  return info.voiced ? std::max(voices, 1) : 1;
}

void NoteRow(std::uint8_t type, int voices, int voice, std::uint8_t note, std::uint8_t* row) {
  const UnitTypeInfo& info = UnitType(type);
  // Fills all kMostCells cells whatever the unit's size, so `row` must have that much room.
  std::fill_n(row, kMostCells, kNoChange);
  const int groups = info.voiced ? std::max(voices, 1) : 1;
  for (int g = 0; g < groups; ++g) {
    // Parameters come first, then one group per voice: with 3 parameters and 2 note columns, voice
    // 1 starts at cell 5.
    std::uint8_t* cells = row + info.parameter_columns + g * info.note_columns;
    for (const ColumnInfo& column : info.notes) {
      const bool event = column.role == ColumnRole::kNote || column.role == ColumnRole::kTrigger;
      cells[column.index] = event ? 0 : column.default_value;
      // Must follow the line above, which has just cleared this cell to "no event".
      if (g == voice && column.role == ColumnRole::kNote) cells[column.index] = note;
    }
  }
}

}  // namespace qel
