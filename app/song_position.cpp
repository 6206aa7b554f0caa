// Bar:row positions.
#include "app/song_position.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dsp/audio_frame.h"
#include "engine/unit.h"

namespace qel {

// Turns positions typed as text into rows and frames of a song, and rows back into text.
// ParsePosition settles only the shape of the text, without a module; RowOf and FrameOf then
// resolve the result against a module's bar size and tempo. FrameOfRow and RowAtFrame both walk a
// MasterCursor from row 0, so the two directions agree on each row's length. Refusals come back as
// false or an empty optional, with the reason in the caller's error string.
std::optional<std::int64_t> ParseCount(std::string_view text) {
  if (text.empty() || text.size() > 9 || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A header with 0 lines per beat still gives 1, so the result can serve as a divisor.
int RowsPerBar(const SongModule& module) { return std::max(1, 4 * static_cast<int>(module.lines_per_beat)); }

bool ParsePosition(std::string_view text, SongPosition* position, std::string* error) {
  SongPosition p;
  const std::string expected =
      "\"" + std::string(text) + "\" is not a position: expected a row (384), bar:row (24:0) or seconds (12.5s)";
  // The colon is looked for first, so "1:2s" is tried as bar:row and refused, because ParseCount
  // takes no "s".
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    const std::optional<std::int64_t> bar = ParseCount(text.substr(0, colon));
    const std::optional<std::int64_t> row = ParseCount(text.substr(colon + 1));
    if (!bar || !row) {
      *error = expected;
      return false;
    }
    p.bar = *bar;
    p.row = *row;
  } else if (text.find_first_of("s.") != std::string_view::npos) {
    // A decimal point alone also marks a time: "12.5" and "12.5s" give the same result.
    const std::string number(text.ends_with("s") ? text.substr(0, text.size() - 1) : text);
    char* end = nullptr;
    p.seconds = true;
    p.time = number.empty() ? -1.0 : std::strtod(number.c_str(), &end);
    // The empty case has to come first, as end is still null then. The digit test refuses what
    // strtod would accept at the front: spaces, signs, "inf" and ".5".
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(p.time) || p.time < 0 ||
        p.time > 1e6 || !std::isdigit(static_cast<unsigned char>(number[0]))) {
      *error = expected;
      return false;
    }
  } else if (const std::optional<std::int64_t> row = ParseCount(text)) {
    p.row = *row;
  } else {
    *error = expected;
    return false;
  }
  *position = p;
  return true;
}

// With row lengths 100, 100 and 50 in a three-row song, row 2 starts at frame 200 and row 5 at 250
// + 2 × 50 = 350.
std::int64_t FrameOfRow(const SongModule& module, std::int64_t row) {
  MasterCursor cursor(module);
  std::int64_t frames = 0;
  std::int64_t r = 0;
  // Only the song's rows take the master track's; past them the length holds.
  const std::int64_t tracked = std::min<std::int64_t>({row, module.song_length, module.master.rows});
  for (; r < tracked; ++r) {
    // The cursor steps onto the row before its length is read, so a tempo change counts from its
    // own row.
    cursor.Next();
    frames += cursor.RowLength();
  }
  if (row > r) frames += (row - r) * cursor.RowLength();
  return frames;
}

namespace {

std::int64_t FrameOfTime(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * kSampleRate)); }

// The row that frame `frame` falls in, the rows walked as FrameOfRow walks
// them.
std::int64_t RowAtFrame(const SongModule& module, std::int64_t frame) {
  MasterCursor cursor(module);
  std::int64_t start = 0;
  std::int64_t r = 0;
  const std::int64_t tracked = std::min<std::int64_t>(module.song_length, module.master.rows);
  for (; r < tracked; ++r) {
    cursor.Next();
    // The comparison is strict, so a frame exactly on a boundary belongs to the row that starts
    // there.
    if (start + cursor.RowLength() > frame) return r;
    start += cursor.RowLength();
  }
  // Past the tracked rows the last length repeats; the floor of 1 prevents a division by zero.
  return r + (frame - start) / std::max(cursor.RowLength(), 1);
}

}  // namespace

std::optional<std::int64_t> RowOf(const SongModule& module, const SongPosition& position, std::string_view text,
                                  std::string* error) {
  if (position.seconds) return RowAtFrame(module, FrameOfTime(position.time));
  if (position.bar < 0) return position.row;
  const int rows_per_bar = RowsPerBar(module);
  // A row past the bar is refused, not carried over: at 16 rows per bar "24:0" is row 384, but
  // "24:16" is an error.
  if (position.row >= rows_per_bar) {
    *error = "\"" + std::string(text) + "\": a bar has rows 0 to " + std::to_string(rows_per_bar - 1);
    return std::nullopt;
  }
  return position.bar * rows_per_bar + position.row;
}

std::optional<std::int64_t> ParseRow(std::string_view text, const SongModule& module, std::string* error) {
  SongPosition position;
  if (!ParsePosition(text, &position, error)) return std::nullopt;
  return RowOf(module, position, text, error);
}

std::optional<std::int64_t> FrameOf(const SongModule& module, const SongPosition& position, std::string_view text,
                                    std::string* error) {
  // A time keeps its exact frame here and is not moved back to the start of its row.
  if (position.seconds) return FrameOfTime(position.time);
  const std::optional<std::int64_t> row = RowOf(module, position, text, error);
  if (!row) return std::nullopt;
  return FrameOfRow(module, *row);
}

// Row 195 at 16 rows per bar gives "12:03". The bar size must not be 0.
std::string FormatBarRow(std::int64_t row, int rows_per_bar) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(row / rows_per_bar),
                static_cast<long long>(row % rows_per_bar));
  return text;
}

}  // namespace qel
