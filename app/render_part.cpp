// The units --solo and --mute name, and the routes they silence.
#include "app/render_part.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "app/song_position.h"
#include "dsp/audio_frame.h"
#include "engine/unit_types.h"

namespace qel {

// Works out which units fall silent in a partial render. UnitNamed turns each word into a unit
// index, SilencedUnits turns the indices into one flag per unit, and SilenceRoutes applies the
// flags to the module's routes. SilencedUnits does not check the range of its indices, so they
// must be valid for the same module.
std::optional<int> UnitNamed(const SongModule& module, const std::vector<std::string>& names, std::string_view word,
                             std::string* error) {
  // A word that parses as a number is taken as an index only, never looked up as a name.
  if (const std::optional<std::int64_t> number = ParseCount(word)) {
    const std::int64_t index = *number;
    if (index > 0 && index < module.unit_count &&
        UnitType(module.unit_types[static_cast<std::size_t>(index)]).kind != UnitKind::kNone) {
      return static_cast<int>(index);
    }
    *error = "no unit " + std::string(word) + " to solo or mute: expected 1.." + std::to_string(module.unit_count - 1);
    return std::nullopt;
  }
  std::string list;
  for (std::size_t u = 1; u < names.size(); ++u) {
    if (names[u] == word) return static_cast<int>(u);
    list += (list.empty() ? "" : ", ") + names[u];
  }
  *error = "no unit is named \"" + std::string(word) + "\"" +
           (names.empty() ? "; a module's units go by index (--info lists them)" : "; expected one of: " + list);
  return std::nullopt;
}

std::vector<bool> SilencedUnits(const SongModule& module, const std::vector<int>& solo, const std::vector<int>& mute) {
  const auto n = static_cast<std::size_t>(module.unit_count);
  std::vector<bool> silenced(n, false);
  if (!solo.empty()) {
    std::vector<bool> kept(n, false);
    for (int u : solo) kept[static_cast<std::size_t>(u)] = true;
    // Everything downstream of a soloed unit stays: its effects and buses.
    for (bool grew = true; grew;) {
      // Repeats until a pass adds nothing, because routes may come in any order. With routes 3→0,
      // 2→3 and unit 2 soloed, the first pass keeps 3, the second 0, and the third ends the loop.
      // Cycles end too, as a kept unit is not added again.
      grew = false;
      for (const Route& r : module.routes) {
        if (r.source < n && r.destination < n && kept[r.source] && !kept[r.destination]) {
          kept[r.destination] = true;
          grew = true;
        }
      }
    }
    for (std::size_t u = 1; u < n; ++u) silenced[u] = !kept[u] && IsInstrument(module.unit_types[u]);
  }
  // Applied after the solo step, so a unit both soloed and muted is silent.
  for (int u : mute) silenced[static_cast<std::size_t>(u)] = true;
  return silenced;
}

void SilenceRoutes(SongModule& module, const std::vector<bool>& silenced) {
  for (Route& r : module.routes) {
    if (r.source < silenced.size() && silenced[r.source]) r.amount = 0;
  }
}

}  // namespace qel
