// Serialises a module description into the module layout.
#include "song/module_writer.h"

#include <stdexcept>

#include "engine/unit_types.h"

namespace qel {
namespace {

// Turns a plain module description into one flat byte vector, low byte first for multi-byte
// numbers. The order of the appends is the layout: header, unit types, render order and routes,
// then one block per unit in index order. Nothing is patched afterwards, so moving a push moves
// all that follows it. A description of the wrong shape throws before any bytes are returned. The
// 20-byte format that a sample carries is built separately, with the same integer helpers.
void U16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The low half goes first, so 0x12345678 is stored as 78 56 34 12.
void U32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  U16(out, v & 0xFFFF);
  U16(out, v >> 16);
}

// Writes the rows column-major: column j's R cells, then column j + 1's.
void Cells(std::vector<std::uint8_t>& out, const UnitPlan& unit, int columns, int index) {
  // Checks all widths before writing a cell, because the loop below indexes each row without a
  // bounds check. Rows {1, 2} and {3, 4} come out as 1, 3, 2, 4.
  for (const auto& row : unit.rows) {
    if (static_cast<int>(row.size()) != columns) {
      throw std::invalid_argument("unit " + std::to_string(index) + ": a row has " + std::to_string(row.size()) +
                                  " cells, the type needs " + std::to_string(columns));
    }
  }
  for (int j = 0; j < columns; ++j) {
    for (const auto& row : unit.rows) out.push_back(row[static_cast<std::size_t>(j)]);
  }
}

}  // namespace

std::vector<std::uint8_t> WriteModule(const ModulePlan& plan) {
  const std::size_t n = plan.units.size();
  // The count is stored in one byte, where 256 would wrap to 0.
  if (n > 255) throw std::invalid_argument("a module holds at most 255 units");
  // The order is written without a length of its own; the unit count stands for it.
  if (plan.render_order.size() != n) throw std::invalid_argument("the render order needs one entry per unit");
  if (plan.routes.size() > 255) throw std::invalid_argument("a module holds at most 255 routes");

  std::vector<std::uint8_t> out = {'Q', 'E', 'K', 0, plan.tempo, plan.lines_per_beat};
  U32(out, static_cast<std::uint32_t>(plan.song_length));
  out.push_back(static_cast<std::uint8_t>(n));
  for (const UnitPlan& u : plan.units) out.push_back(u.type);
  out.insert(out.end(), plan.render_order.begin(), plan.render_order.end());
  out.push_back(static_cast<std::uint8_t>(plan.routes.size()));
  for (const RoutePlan& r : plan.routes) {
    out.push_back(r.source);
    out.push_back(r.destination);
    out.push_back(r.amount);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const UnitPlan& u = plan.units[k];
    const UnitTypeInfo& info = UnitType(u.type);
    if (u.rows.size() > 65535) throw std::invalid_argument("unit " + std::to_string(k) + ": more than 65,535 rows");
    // Such a unit leaves just its type byte and its render order entry, with no block.
    if (info.kind == UnitKind::kNone) continue;
    if (info.kind == UnitKind::kMasterTrack) {
      U16(out, static_cast<std::uint32_t>(u.rows.size()));
      Cells(out, u, 3, static_cast<int>(k));
      continue;
    }
    U16(out, u.first_active);
    U16(out, u.last_active);
    U16(out, static_cast<std::uint32_t>(u.rows.size()));
    out.push_back(u.voices);
    // The bank sits between the voice count and the cells, and is written for sample-bank types
    // alone; other types' samples are ignored.
    if (info.traits.sample_bank) {
      out.push_back(static_cast<std::uint8_t>(u.samples.size()));
      for (const SamplePlan& s : u.samples) {
        out.push_back(s.slot);
        U32(out, static_cast<std::uint32_t>(s.data.size()));
        U32(out, static_cast<std::uint32_t>(s.decoded_size));
        out.insert(out.end(), s.source_format.begin(), s.source_format.end());
        out.insert(out.end(), s.data.begin(), s.data.end());
      }
    }
    Cells(out, u, ColumnCount(u.type, u.voices), static_cast<int>(k));
  }
  return out;
}

std::array<std::uint8_t, 20> GsmSourceFormat(std::uint32_t rate) {
  std::vector<std::uint8_t> f;
  U16(f, 49);                 // GSM 6.10
  U16(f, 1);                  // mono
  U32(f, rate);               // samples per second
  // Multiplying before dividing keeps the precision: 22,050 / 320 first would truncate to 68 and
  // give 4,420.
  U32(f, (rate * 65) / 320);  // average bytes per second: 4,478 at 22,050 Hz
  U16(f, 65);                 // block align
  U16(f, 0);                  // bits per sample
  U16(f, 2);                  // extra size
  U16(f, 320);                // samples per block
  // Six 16-bit and two 32-bit fields make exactly the 20 bytes copied here.
  std::array<std::uint8_t, 20> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = f[i];
  return out;
}

}  // namespace qel
