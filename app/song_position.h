// Positions in a song as a musician names them: a row, a bar and a row in
// it, or a time; the rows and frames they fall on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/song_module.h"

namespace qel {

// Rows in a bar: four beats of the header's lines per beat (16 at 4 lines
// per beat).
int RowsPerBar(const SongModule& module);

// A position on the command line: a row ("384"), a bar and a row in it
// ("24:0"), or a time ("12.5s", "90s"). Rows and bars count from 0.
struct SongPosition {
  bool seconds = false;
  std::int64_t row = 0;   // within `bar` when there is one
  std::int64_t bar = -1;  // -1: `row` counts from the song's start
  double time = 0.0;      // with `seconds`
};

// False with `error` saying what was expected.
bool ParsePosition(std::string_view text, SongPosition* position, std::string* error);

// The row a position names in `module`: a bar and a row multiplied out, a
// time the row it falls in. Nothing, with `error` saying why, for a row past
// its bar's last. `text` is the position as given, for the message.
std::optional<std::int64_t> RowOf(const SongModule& module, const SongPosition& position, std::string_view text,
                                  std::string* error);

// ParsePosition and RowOf in one step.
std::optional<std::int64_t> ParseRow(std::string_view text, const SongModule& module, std::string* error);

// The frame a row starts at, following the master track's tempo changes;
// rows past the song's end go on at the last row length.
std::int64_t FrameOfRow(const SongModule& module, std::int64_t row);

// The frame a position falls on in `module`; as RowOf for what it refuses.
std::optional<std::int64_t> FrameOf(const SongModule& module, const SongPosition& position, std::string_view text,
                                    std::string* error);

// A whole number of at most nine digits and nothing else (no sign, no
// space).
std::optional<std::int64_t> ParseCount(std::string_view text);

// "12:03": the bar and the row in it, the row in two digits.
std::string FormatBarRow(std::int64_t row, int rows_per_bar);

}  // namespace qel
