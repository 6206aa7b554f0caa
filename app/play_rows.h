// What the player needs of the engine beyond its start-up, in one place so it
// follows the renderer's row step.
#pragma once

#include "engine/song_engine.h"

namespace qel {

// One song row exactly as the renderer plays it: every unit ticks, the master
// track row applies, the row position advances and the row renders into
// `mix` (kUnitBufferFrames frames of room). Returns the row's frames.
int PlayNextRow(SongEngine& engine, StereoFrame* mix);

// The master volume the row just made is converted at.
std::uint8_t MasterVolume(const SongEngine& engine);

// Told of each unit's rendered buffer in a row (SongEngine::observer).
using UnitWatcher = UnitObserver;

}  // namespace qel
