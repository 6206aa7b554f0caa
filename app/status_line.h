// The line the player keeps redrawing while it plays.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct PlayStatus {
  bool paused = false;
  bool auditioning = false;  // --audition: no song, only the picked unit and the keys
  std::int64_t row = 0;      // the row being heard
  std::int64_t song_rows = 0;
  int rows_per_bar = 16;
  std::int64_t frame = 0;  // the playhead, in frames from row 0
  std::int64_t song_frames = 0;
  double level = 0.0;         // the row's peak, as a fraction of 16-bit full scale
  std::bitset<256> sounding;  // units whose output reached −90 dBFS in the row
  // A song source's unit names, by index ("" or past the end: the index).
  const std::vector<std::string>* unit_names = nullptr;
  std::uint64_t underruns = 0;
  // The unit the keys act on ("" for none), and whether it is soloed or muted.
  std::string picked;
  bool picked_solo = false;
  bool picked_muted = false;
  // With the note keyboard on: the note of its lower row's first key
  // ("keys C-4"), or "no notes" for a unit that takes none.
  std::string keys;
  int width = 80;  // the terminal's columns
};

// " play  12:03/187:08 0:41.2/3:09.5 [############----] -12.4 dB > lead solo units 1 2 5"
// (or the units' names: "units lead 2 pad"):
// position and length in bars:rows, time, a meter over −48..0 dBFS with the
// peak, the picked unit with "solo" or "muted" and the note keyboard's
// "keys C-4", and as many sounding units as
// fit in `width`−1 columns, the rest counted as "+N". Auditioning:
// " audition > bass keys C-4".
std::string FormatStatusLine(const PlayStatus& status);

}  // namespace qel
