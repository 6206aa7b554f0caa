// Formatting the player's status line.
#include "app/status_line.h"

#include <cmath>
#include <cstdio>

#include "app/song_position.h"
#include "engine/unit.h"

namespace qel {
namespace {

constexpr int kMeterCells = 20;
constexpr double kMeterFloorDb = -60.0;

std::string FormatTime(std::int64_t frames) {
  const std::int64_t tenths = frames * 10 / kSampleRate;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
  return text;
}

}  // namespace

std::string FormatStatusLine(const PlayStatus& s) {
  std::string line = s.paused ? " pause " : " play  ";
  line += FormatBarRow(s.row, s.rows_per_bar) + " / " + FormatBarRow(s.song_rows, s.rows_per_bar) + "  ";
  line += FormatTime(s.frame) + " / " + FormatTime(s.song_frames) + "  [";
  const double db = s.level > 0.0 ? 20.0 * std::log10(s.level) : -INFINITY;
  const int lit = db <= kMeterFloorDb ? 0
                  : db >= 0.0         ? kMeterCells
                              : static_cast<int>(std::ceil((db - kMeterFloorDb) / -kMeterFloorDb * kMeterCells));
  for (int i = 0; i < kMeterCells; ++i) line += i < lit ? '#' : '-';
  char level[16];
  if (db > -100.0) {
    std::snprintf(level, sizeof level, "] %6.1f dB", db);
  } else {
    std::snprintf(level, sizeof level, "]   -inf dB");
  }
  line += level;
  if (s.underruns > 0) line += "  underruns " + std::to_string(s.underruns);
  const std::size_t room = s.width > 1 ? static_cast<std::size_t>(s.width - 1) : 0;
  if (line.size() > room) line.resize(room);
  if (s.sounding.none() || line.size() + 8 > room) return line;
  line += "  units";
  const std::size_t total = s.sounding.count();
  std::size_t shown = 0;
  for (int u = 0; u < 256; ++u) {
    if (!s.sounding.test(static_cast<std::size_t>(u))) continue;
    const std::string item = " " + std::to_string(u);
    // Room for this one, and for the "+N" of what would not fit after it.
    const std::size_t after = shown + 1 < total ? 5 : 0;
    if (line.size() + item.size() + after > room) break;
    line += item;
    ++shown;
  }
  if (shown < total) line += " +" + std::to_string(total - shown);
  return line;
}

}  // namespace qel
