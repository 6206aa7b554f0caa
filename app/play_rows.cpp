// The row step over the engine's RenderRow.
#include "app/play_rows.h"

#include "app/renderer.h"

namespace qel {

int PlayNextRow(SongEngine& engine, StereoFrame* mix) {
  for (auto& unit : engine.units) {
    if (unit) unit->Tick();
  }
  ApplyMasterTrackRow(engine);
  engine.row_position += 1;
  const int frames = engine.row_length;
  RenderRow(engine, mix, frames);
  return frames;
}

std::uint8_t MasterVolume(const SongEngine& engine) { return engine.master_volume; }

}  // namespace qel
