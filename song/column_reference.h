// The reference of every unit type's columns, printed from the column tables
// themselves: `qelsong columns` shows it as text or JSON, and docs/units.md
// is the Markdown form, so the documentation cannot drift from the code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/column_table.h"

namespace qel {

// The type byte a `qelsong columns TYPE` argument names: a class name (any
// case) or a type byte with a class. nullopt when it names none.
std::optional<std::uint8_t> ReferenceType(std::string_view word);

// Every type with a class, or only `type`: one block per type listing each
// column's index, name, role, default, range and meaning.
std::string ColumnReferenceText(std::optional<std::uint8_t> type);

// The same as a JSON document: {"schema": 1, "types": [...]}; each column's
// "range" is an object with its kind, bytes, the scaled ends ("from", "to")
// when it has a scaling, its unit and the text form.
std::string ColumnReferenceJson(std::optional<std::uint8_t> type);

// docs/units.md: every type, one table each.
std::string ColumnReferenceMarkdown();

// A column's range as every form shows it: "0..254 → 0..21,964 Hz",
// "0..4: 0 replace, 1 add, ...; 5..254 pass", "1..254 NoteByte, ...".
std::string RangeText(const ColumnRange& range);

// The word a column role is shown by: "parameter", "note", "volume",
// "trigger".
std::string_view RoleName(int role);

}  // namespace qel
