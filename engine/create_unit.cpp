// Maps each unit type byte to its class.
#include "engine/create_unit.h"

#include "instruments/band_limited_synth.h"
#include "instruments/mono_synth.h"
#include "instruments/wavetable_synth.h"

namespace qel {

std::unique_ptr<Unit> CreateUnit(std::uint8_t type, int row_count, const std::uint8_t* cells, int voices) {
  (void)row_count;
  (void)cells;
  (void)voices;
  switch (type) {
    case 3:
      return std::make_unique<MonoSynth>(row_count, cells);
    case 7:
      return std::make_unique<WavetableSynth>(row_count, cells, voices);
    case 17:
      return std::make_unique<BandLimitedSynth>(row_count, cells, voices);
    default:
      return nullptr;
  }
}

}  // namespace qel
