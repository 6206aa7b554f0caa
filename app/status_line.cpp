// Formatting the player's status line.
#include "app/status_line.h"

#include <cmath>
#include <cstdio>

#include "app/printable.h"
#include "app/song_position.h"
#include "engine/unit.h"

namespace qel {
namespace {

// 3 dB a cell.
constexpr int kMeterCells = 16;
constexpr double kMeterFloorDb = -48.0;

std::string FormatTime(std::int64_t frames) {
  // Multiplying before dividing keeps the tenths, and the rest is cut off, not rounded. 412 tenths
  // print as 0:41.2: 412 / 600 minutes, 41 seconds, 2 tenths.
  const std::int64_t tenths = frames * 10 / kSampleRate;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
  return text;
}

}  // namespace

std::string FormatStatusLine(const PlayStatus& s) {
  if (s.auditioning) {
    std::string line = " audition > " + s.picked + (s.keys.empty() ? "" : " " + s.keys);
    if (s.width > 1 && line.size() > static_cast<std::size_t>(s.width - 1))
      line.resize(static_cast<std::size_t>(s.width - 1));
    return line;
  }
  std::string line = s.paused ? " pause " : " play  ";
  line += FormatBarRow(s.row, s.rows_per_bar) + "/" + FormatBarRow(s.song_rows, s.rows_per_bar) + " ";
  line += FormatTime(s.frame) + "/" + FormatTime(s.song_frames) + " [";
  // The guard keeps zero and negative levels away from log10; minus infinity then falls below the
  // meter's floor.
  const double db = s.level > 0.0 ? 20.0 * std::log10(s.level) : -INFINITY;
  // Rounding up lights at least one cell for anything above the floor. −12.4 dB is 35.6 dB above
  // it, and 35.6 / 48 × 16 = 11.9 lights 12 cells.
  const int lit = db <= kMeterFloorDb ? 0
                  : db >= 0.0         ? kMeterCells
                              : static_cast<int>(std::ceil((db - kMeterFloorDb) / -kMeterFloorDb * kMeterCells));
  for (int i = 0; i < kMeterCells; ++i) line += i < lit ? '#' : '-';
  char level[16];
  // Both forms are ten characters wide for levels of up to five characters, so what follows does
  // not shift when the sound stops.
  if (db > -100.0) {
    std::snprintf(level, sizeof level, "] %5.1f dB", db);
  } else {
    std::snprintf(level, sizeof level, "]  -inf dB");
  }
  line += level;
  if (!s.picked.empty()) {
    line += " > " + s.picked;
    if (s.picked_solo) line += " solo";
    if (s.picked_muted) line += " muted";
    if (!s.keys.empty()) line += " " + s.keys;
  }
  if (s.underruns > 0) line += " underruns " + std::to_string(s.underruns);
  // One column stays free: 80 columns leave room for 79 characters.
  const std::size_t room = s.width > 1 ? static_cast<std::size_t>(s.width - 1) : 0;
  if (line.size() > room) line.resize(room);
  const std::size_t total = s.sounding.count();
  auto more = [](std::size_t hidden) { return hidden == 0 ? std::string() : " +" + std::to_string(hidden); };
  // At least the count has to fit.
  if (total == 0 || line.size() + 6 + more(total).size() > room) return line;
  line += " units";
  std::size_t shown = 0;
  for (std::size_t u = 0; u < s.sounding.size(); ++u) {
    if (!s.sounding.test(u)) continue;
    const bool named = s.unit_names != nullptr && u < s.unit_names->size() && !(*s.unit_names)[u].empty();
    const std::string item = " " + (named ? Printable((*s.unit_names)[u]) : std::to_string(u));
    // Room is kept for the count that would remain after this item. With 12 sounding and 3 shown,
    // the next name must fit together with " +8", so the returned line never exceeds `room`.
    if (line.size() + item.size() + more(total - shown - 1).size() > room) break;
    line += item;
    ++shown;
  }
  return line + more(total - shown);
}

}  // namespace qel
