// The reference of every unit type's columns, printed from the column tables
// themselves: `qelsong columns` shows it as text or JSON, and docs/units.md
// is the Markdown form, so the documentation cannot drift from the code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The type byte a `qelsong columns TYPE` argument names: a class name (any
// case) or a type byte with a class. nullopt when it names none.
std::optional<std::uint8_t> ReferenceType(std::string_view word);

// Every type with a class, or only `type`: one block per type listing each
// column's index, name, role, default and meaning.
std::string ColumnReferenceText(std::optional<std::uint8_t> type);

// The same as a JSON document: {"schema": 1, "types": [...]}.
std::string ColumnReferenceJson(std::optional<std::uint8_t> type);

// docs/units.md: every type, one table each.
std::string ColumnReferenceMarkdown();

// The word a column role is shown by: "parameter", "note", "volume",
// "trigger".
std::string_view RoleName(int role);

}  // namespace qel
