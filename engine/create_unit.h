// The unit factory: the class for each unit type byte.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/unit.h"

namespace qel {

// The unit for a type byte, made by its registered factory, or nothing for
// the master track and bytes without a class. `cells` is the first byte after
// the block's 7-byte header; for a type with a sample bank that is the bank's
// count byte. The voice count reaches only the voiced instruments.
std::unique_ptr<Unit> CreateUnit(std::uint8_t type, int row_count, const std::uint8_t* cells, int voices);

}  // namespace qel
