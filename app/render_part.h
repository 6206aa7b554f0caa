// Rendering the part of a song one is working on: a window of the render
// given as rows, bars or seconds, and units muted or soloed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/song_module.h"

namespace qel {

// A position on the command line: a row ("384"), a bar and a row in it
// ("24:0", bars of 4 beats), or a time ("12.5s", "90s").
struct SongPosition {
  bool seconds = false;
  std::int64_t row = 0;   // from bar:row already multiplied out when the song is known
  std::int64_t bar = -1;  // ≥ 0: row counts within this bar
  double time = 0.0;
};

// False with `error` saying what was expected.
bool ParsePosition(std::string_view text, SongPosition* position, std::string* error);

// The frame a row starts at, following the master track's tempo changes;
// rows past the song's end go on at the last row length.
std::int64_t FrameOfRow(const SongModule& module, std::int64_t row);

// The frame of a position in `module`.
std::int64_t FrameOf(const SongModule& module, const SongPosition& position);

// The unit a --solo/--mute word names: an index, or a song source's unit
// name. nullopt when none; `error` then says which exist.
std::optional<int> UnitNamed(const SongModule& module, const std::vector<std::string>& names, std::string_view word,
                             std::string* error);

// The units whose routes are silenced: the muted ones, and with any solo
// every instrument that is neither soloed nor downstream of a soloed unit.
std::vector<bool> SilencedUnits(const SongModule& module, const std::vector<int>& solo, const std::vector<int>& mute);

// Sets the amount of every route out of a silenced unit to 0: it carries
// nothing, and the rest of the graph renders as before.
void SilenceRoutes(SongModule& module, const std::vector<bool>& silenced);

}  // namespace qel
