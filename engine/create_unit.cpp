// Maps each unit type byte to its class.
#include "engine/create_unit.h"

#include "instruments/unison_synth.h"

namespace qel {

std::unique_ptr<Unit> CreateUnit(std::uint8_t type, int row_count, const std::uint8_t* cells, int voices) {
  switch (type) {
    case 20:
      return std::make_unique<UnisonSynth>(row_count, cells, voices);
    default:
      return nullptr;
  }
}

}  // namespace qel
