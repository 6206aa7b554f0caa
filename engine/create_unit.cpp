// Maps each unit type byte to its class.
#include "engine/create_unit.h"

#include "instruments/drum_synth.h"
#include "instruments/sampler.h"

namespace qel {

std::unique_ptr<Unit> CreateUnit(std::uint8_t type, int row_count, const std::uint8_t* cells, int voices) {
  switch (type) {
    case 1:
      return std::make_unique<DrumSynth>(row_count, cells);
    case 18:
      return std::make_unique<Sampler>(row_count, cells, voices);
    default:
      return nullptr;
  }
}

}  // namespace qel
