// Maps each unit type byte to its class.
#include "engine/create_unit.h"

namespace qel {

std::unique_ptr<Unit> CreateUnit(std::uint8_t type, int row_count, const std::uint8_t* cells, int voices) {
  (void)row_count;
  (void)cells;
  (void)voices;
  switch (type) {
    default:
      return nullptr;
  }
}

}  // namespace qel
