// The player's view of the engine: its row step, its master volume.
#include "app/play_rows.h"

namespace qel {

int PlayNextRow(SongEngine& engine, StereoFrame* mix) { return AdvanceRow(engine, mix); }

std::uint8_t MasterVolume(const SongEngine& engine) { return engine.master.volume(); }

}  // namespace qel
