// Makes a unit through its type's registered factory.
#include "engine/create_unit.h"

#include "engine/unit_types.h"

namespace qel {

std::unique_ptr<Unit> CreateUnit(std::uint8_t type, int row_count, const std::uint8_t* cells, int voices) {
  const UnitFactory create = UnitType(type).create;
  return create ? create(row_count, cells, voices) : nullptr;
}

}  // namespace qel
