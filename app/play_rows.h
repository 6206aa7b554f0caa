// What the player needs of the engine beyond its start-up, in one place so it
// follows the renderer's row step.
#pragma once

#include "engine/song_engine.h"

namespace qel {

// The next song row exactly as the renderer makes it (the engine's
// AdvanceRow), into `mix` (kUnitBufferFrames frames of room). Returns the
// row's frames.
int PlayNextRow(SongEngine& engine, StereoFrame* mix);

// The master volume the row just made is converted at.
std::uint8_t MasterVolume(const SongEngine& engine);

// Told of each unit's rendered buffer in a row (SongEngine::observer).
using UnitWatcher = RowObserver;

}  // namespace qel
