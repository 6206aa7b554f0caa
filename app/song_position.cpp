// Bar:row positions.
#include "app/song_position.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "engine/unit.h"

namespace qel {
namespace {

// A whole number of at most nine digits, nothing else.
std::optional<std::int64_t> ParseCount(std::string_view text) {
  if (text.empty() || text.size() > 9 || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int RowsPerBar(const SongModule& module) { return std::max(1, 4 * static_cast<int>(module.lines_per_beat)); }

std::optional<std::int64_t> ParsePosition(std::string_view text, int rows_per_bar, std::string* error) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    if (const auto row = ParseCount(text)) return row;
  } else {
    const auto bar = ParseCount(text.substr(0, colon));
    const auto row = ParseCount(text.substr(colon + 1));
    if (bar && row) {
      if (*row < rows_per_bar) return *bar * rows_per_bar + *row;
      *error = "\"" + std::string(text) + "\": a bar has rows 0 to " + std::to_string(rows_per_bar - 1);
      return std::nullopt;
    }
  }
  *error = "\"" + std::string(text) + "\" is not a position: give BAR:ROW or a row, counted from 0";
  return std::nullopt;
}

std::int64_t FramesBefore(const SongModule& module, std::int64_t row) {
  int tempo = module.tempo;
  int lines_per_beat = module.lines_per_beat;
  int row_length = RowLengthFor(tempo, lines_per_beat);
  const std::int64_t rows = std::max<std::int64_t>(row, 0);
  const std::int64_t master_rows = std::min<std::int64_t>(rows, module.master.rows);
  std::int64_t frames = 0;
  for (std::int64_t p = 0; p < master_rows; ++p) {
    if (module.master.lines_per_beat[p] != kNoChange) lines_per_beat = module.master.lines_per_beat[p];
    if (module.master.tempo[p] != kNoChange) tempo = module.master.tempo[p];
    row_length = RowLengthFor(tempo, lines_per_beat);
    frames += row_length;
  }
  return frames + (rows - master_rows) * row_length;
}

std::string FormatBarRow(std::int64_t row, int rows_per_bar) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(row / rows_per_bar),
                static_cast<long long>(row % rows_per_bar));
  return text;
}

}  // namespace qel
