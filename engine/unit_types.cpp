// Look-ups over the registered unit types.
#include "engine/unit_types.h"

namespace qel {
namespace {

constexpr UnitTypeInfo kNoUnit = MakeUnitType("", UnitKind::kNone, false, -1, {}, {}, nullptr);

}  // namespace

const UnitTypeInfo& UnitType(std::uint8_t type) {
  const std::span<const UnitTypeInfo> types = RegisteredUnitTypes();
  return type < types.size() ? types[type] : kNoUnit;
}

int ColumnCount(std::uint8_t type, int voices) {
  const UnitTypeInfo& info = UnitType(type);
  // With 5 parameter columns and 3 note columns, 4 voices give 5 + 3 × 4 = 17; an unvoiced type
  // gives 8 whatever its voice byte.
  return info.parameter_columns + info.note_columns * (info.voiced ? voices : 1);
}

int UnitTypeByName(std::string_view class_name) {
  // Entries without a class have an empty name, so an empty search would otherwise match one of
  // them.
  if (class_name.empty()) return -1;
  const std::span<const UnitTypeInfo> types = RegisteredUnitTypes();
  for (std::size_t t = 0; t < types.size(); ++t) {
    if (types[t].class_name == class_name) return static_cast<int>(t);
  }
  return -1;
}

}  // namespace qel
