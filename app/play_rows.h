// The player's row step, kept in one place so it follows the renderer's.
#pragma once

#include "engine/song_engine.h"

namespace qel {

// One song row exactly as the renderer plays it: every unit ticks, the master
// track row applies, the row position advances and the row renders into
// `mix` (kUnitBufferFrames frames of room). Returns the row's frames.
int PlayNextRow(SongEngine& engine, StereoFrame* mix);

}  // namespace qel
