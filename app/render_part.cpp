// Positions, the frames they fall on, and the units --solo and --mute name.
#include "app/render_part.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "dsp/audio_frame.h"
#include "engine/unit_types.h"

namespace qel {
namespace {

constexpr int kBeatsPerBar = 4;

bool ParseCount(std::string_view text, std::int64_t* value) {
  if (text.empty() || text.size() > 9) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// Rows in a bar: 4 beats of the header's lines per beat (16 at 4), as the
// player counts them.
int BarRows(const SongModule& module) { return std::max(1, kBeatsPerBar * static_cast<int>(module.lines_per_beat)); }

}  // namespace

bool ParsePosition(std::string_view text, SongPosition* position, std::string* error) {
  SongPosition p;
  const std::string expected =
      "\"" + std::string(text) + "\" is not a position: expected a row (384), bar:row (24:0) or seconds (12.5s)";
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (!ParseCount(text.substr(0, colon), &p.bar) || !ParseCount(text.substr(colon + 1), &p.row)) {
      *error = expected;
      return false;
    }
  } else if (text.find_first_of("s.") != std::string_view::npos) {
    std::string number(text.ends_with("s") ? text.substr(0, text.size() - 1) : text);
    char* end = nullptr;
    p.seconds = true;
    p.time = number.empty() ? -1.0 : std::strtod(number.c_str(), &end);
    if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(p.time) || p.time < 0 ||
        p.time > 1e6 || !std::isdigit(static_cast<unsigned char>(number[0]))) {
      *error = expected;
      return false;
    }
  } else if (!ParseCount(text, &p.row)) {
    *error = expected;
    return false;
  }
  *position = p;
  return true;
}

std::int64_t FrameOfRow(const SongModule& module, std::int64_t row) {
  MasterCursor cursor(module);
  std::int64_t frames = 0;
  std::int64_t r = 0;
  // Only the song's rows take the master track's; past them the length holds.
  const std::int64_t tracked = std::min<std::int64_t>({row, module.song_length, module.master.rows});
  for (; r < tracked; ++r) {
    cursor.Next();
    frames += cursor.RowLength();
  }
  if (row > r) frames += (row - r) * cursor.RowLength();
  return frames;
}

std::int64_t FrameOf(const SongModule& module, const SongPosition& position) {
  if (position.seconds) return static_cast<std::int64_t>(std::llround(position.time * kSampleRate));
  const std::int64_t row = position.bar >= 0 ? position.bar * BarRows(module) + position.row : position.row;
  return FrameOfRow(module, row);
}

std::optional<int> UnitNamed(const SongModule& module, const std::vector<std::string>& names, std::string_view word,
                             std::string* error) {
  std::int64_t index = 0;
  if (ParseCount(word, &index)) {
    if (index > 0 && index < module.unit_count &&
        UnitType(module.unit_types[static_cast<std::size_t>(index)]).kind != UnitKind::kNone) {
      return static_cast<int>(index);
    }
    *error = "no unit " + std::string(word) + " to solo or mute: expected 1.." + std::to_string(module.unit_count - 1);
    return std::nullopt;
  }
  std::string list;
  for (std::size_t u = 1; u < names.size(); ++u) {
    if (names[u] == word) return static_cast<int>(u);
    list += (list.empty() ? "" : ", ") + names[u];
  }
  *error = "no unit is named \"" + std::string(word) + "\"" +
           (names.empty() ? "; a module's units go by index (--info lists them)" : "; expected one of: " + list);
  return std::nullopt;
}

std::vector<bool> SilencedUnits(const SongModule& module, const std::vector<int>& solo, const std::vector<int>& mute) {
  const auto n = static_cast<std::size_t>(module.unit_count);
  std::vector<bool> silenced(n, false);
  if (!solo.empty()) {
    std::vector<bool> kept(n, false);
    for (int u : solo) kept[static_cast<std::size_t>(u)] = true;
    // Everything downstream of a soloed unit stays: its effects and buses.
    for (bool grew = true; grew;) {
      grew = false;
      for (const Route& r : module.routes) {
        if (r.source < n && r.destination < n && kept[r.source] && !kept[r.destination]) {
          kept[r.destination] = true;
          grew = true;
        }
      }
    }
    for (std::size_t u = 1; u < n; ++u) silenced[u] = !kept[u] && IsInstrument(module.unit_types[u]);
  }
  for (int u : mute) silenced[static_cast<std::size_t>(u)] = true;
  return silenced;
}

void SilenceRoutes(SongModule& module, const std::vector<bool>& silenced) {
  for (Route& r : module.routes) {
    if (r.source < silenced.size() && silenced[r.source]) r.amount = 0;
  }
}

}  // namespace qel
