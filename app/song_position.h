// Positions in a song as a musician names them: a row, or a bar and a row in
// it, both counted from 0.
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

// "BAR:ROW" or a row number, to a row index. Nothing, with `error` saying
// why, for text that is neither or a ROW past the bar's last row.
std::optional<std::int64_t> ParsePosition(std::string_view text, int rows_per_bar, std::string* error);

// Frames the song plays before row `row` starts, following the master
// track's tempo and lines per beat as TotalFrames does.
std::int64_t FramesBefore(const SongModule& module, std::int64_t row);

// "12:03": the bar and the row in it, the row in two digits.
std::string FormatBarRow(std::int64_t row, int rows_per_bar);

}  // namespace qel
