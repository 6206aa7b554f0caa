// Rendering the part of a song one is working on: the units --solo and
// --mute name, and the routes they silence (positions: app/song_position.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/song_module.h"

namespace qel {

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
