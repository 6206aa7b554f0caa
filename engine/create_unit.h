// The unit factory: the class for each unit type byte.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/unit.h"

namespace qel {

// The unit for a type byte, or nothing for types without a class (0, 10..14,
// 21..255). `cells` is the first byte after the block's 7-byte header; for a
// Sampler that is its bank's count byte. The voice count reaches only the
// voiced instruments (types 7, 17, 18 and 20).
std::unique_ptr<Unit> CreateUnit(std::uint8_t type, int row_count, const std::uint8_t* cells, int voices);

}  // namespace qel
