// Unit levels and the warnings drawn from them.
#include "app/unit_meter.h"

#include <algorithm>
#include <cmath>

#include "app/frame_window.h"
#include "app/song_info.h"
#include "engine/unit_types.h"

namespace qel {
namespace {

// −90 dBFS of the mix's full scale: 10^(−90 / 20).
constexpr float kSilentLevel = 3.1622776601683795e-05f;
// A stem value at or beyond this clips in the 16-bit mix at the start volume:
// 32,767.5 / (254 × 127).
constexpr float kClipLevel = static_cast<float>(32767.5 / (254.0 * 127.0));
constexpr double kHeavyClipShare = 0.01;
// An instrument that peaks this far below the loudest one, 30 dB (1/31.6 of
// its amplitude), is likely lost in the mix rather than set back on purpose:
// a drum kit's quietest part sits within about 20 dB of its kick.
constexpr double kQuietBelowLoudestDb = 30.0;

int RoundedDb(float amplitude) { return static_cast<int>(std::lround(20.0 * std::log10(amplitude))); }

// Cells are stored column by column: with 64 rows, column 2, row 5 is cell 2 × 64 + 5 = 133.
std::uint8_t Cell(const UnitBlock& unit, int row, int column) {
  return unit.cells[static_cast<std::size_t>(column) * unit.row_count + static_cast<std::size_t>(row)];
}

// Note-ons and triggers in the unit's note columns, in rows
// [first_row, end_row).
int NoteEvents(const UnitBlock& unit, std::int64_t first_row, std::int64_t end_row) {
  const UnitTypeInfo& info = UnitType(unit.type);
  int events = 0;
  for (int c = info.parameter_columns; c < unit.columns; ++c) {
    // Note columns repeat in groups after the parameters. With 10 parameters and groups of 2,
    // column 13 is the second column of the second group.
    const ColumnInfo& column = info.notes[static_cast<std::size_t>((c - info.parameter_columns) % info.note_columns)];
    if (column.role != ColumnRole::kNote && column.role != ColumnRole::kTrigger) continue;
    // A negative end means up to the unit's last row.
    const std::int64_t end = end_row < 0 ? unit.row_count : std::min<std::int64_t>(end_row, unit.row_count);
    for (auto row = static_cast<int>(std::max<std::int64_t>(first_row, 0)); row < end; ++row) {
      const std::uint8_t b = Cell(unit, row, c);
      // Zero is no event in either role; kNoChange is skipped only in a note column, while a
      // trigger column counts it.
      events += b != 0 && !(column.role == ColumnRole::kNote && b == kNoChange);
    }
  }
  return events;
}

// A setting in row 0 that silences the unit by itself, said as a musician
// would look for it; empty when none shows.
std::string LikelyCause(const UnitBlock& unit) {
  // This also protects the reads of row 0 below.
  if (unit.row_count == 0) return "it has no rows, so none of its settings is made";
  const UnitTypeInfo& info = UnitType(unit.type);
  bool any_level = false;
  bool all_levels_zero = true;
  for (const ColumnInfo& c : info.parameters) {
    const std::uint8_t b = Cell(unit, 0, c.index);
    if (c.name == "cutoff" && b == 0) return "its filter cutoff is 0";
    if (c.name.ends_with("_volume") || c.name.ends_with("_level")) {
      any_level = true;
      all_levels_zero = all_levels_zero && b == 0;
    }
    // A nonzero gain, wet or dry level may let sound through, so zero volumes elsewhere are then
    // not given as the cause.
    if ((c.name == "gain" || c.name == "wet" || c.name == "dry") && b != 0) all_levels_zero = false;
  }
  // Without any volume or level column the all-zero flag proves nothing, hence the first
  // condition.
  if (any_level && all_levels_zero) return "every oscillator's volume is 0";
  return "";
}

// The instrument with the highest peak, -1 when none sounded.
int LoudestInstrument(const SongModule& module, const std::vector<UnitMeter::Level>& levels) {
  int loudest = -1;
  for (int u = 1; u < module.unit_count && static_cast<std::size_t>(u) < levels.size(); ++u) {
    const float peak = levels[static_cast<std::size_t>(u)].peak;
    if (UnitType(module.units[static_cast<std::size_t>(u)].type).kind != UnitKind::kInstrument) continue;
    if (peak >= kSilentLevel && (loudest < 0 || peak > levels[static_cast<std::size_t>(loudest)].peak)) loudest = u;
  }
  return loudest;
}

// Whether something audible was routed into unit `u` from another unit.
bool HasLoudInput(const SongModule& module, const std::vector<UnitMeter::Level>& levels, int u) {
  return std::any_of(module.routes.begin(), module.routes.end(), [&](const Route& r) {
    return r.destination == u && r.amount > 0 && r.source < levels.size() && r.source != u &&
           levels[r.source].peak >= kSilentLevel;
  });
}

// "unit 1 bass (UnisonSynth): 56 notes, silent throughout; ..." for a unit
// asked to sound (an instrument's notes in the rows metered, an effect's
// audible input) that stayed below −90 dBFS; empty otherwise.
std::string SilentWarning(const SongModule& module, const std::vector<UnitMeter::Level>& levels,
                          const std::vector<std::string>& names, int u, std::int64_t first_row, std::int64_t end_row) {
  const UnitBlock& unit = module.units[static_cast<std::size_t>(u)];
  const UnitMeter::Level& level = levels[static_cast<std::size_t>(u)];
  const bool instrument = UnitType(unit.type).kind == UnitKind::kInstrument;
  const int events = instrument ? NoteEvents(unit, first_row, end_row) : 0;
  const bool asked_to_sound = events > 0 || (!instrument && level.frames > 0 && HasLoudInput(module, levels, u));
  if (!asked_to_sound || level.peak >= kSilentLevel) return "";
  const std::string what =
      events > 0 ? std::to_string(events) + (events == 1 ? " note" : " notes") : std::string("input");
  std::string text = UnitLabel(module, u, names) + ": " + what + ", silent throughout";
  if (const std::string cause = LikelyCause(unit); !cause.empty()) text += "; " + cause;
  return text;
}

// An instrument that sounded, but more than 30 dB below the loudest one
// (`loudest`, -1: none sounded); empty otherwise.
std::string QuietWarning(const SongModule& module, const std::vector<UnitMeter::Level>& levels,
                         const std::vector<std::string>& names, int u, int loudest) {
  const float peak = levels[static_cast<std::size_t>(u)].peak;
  const bool instrument = UnitType(module.units[static_cast<std::size_t>(u)].type).kind == UnitKind::kInstrument;
  if (!instrument || loudest < 0 || peak < kSilentLevel) return "";
  const float top = levels[static_cast<std::size_t>(loudest)].peak;
  const double below = 20.0 * std::log10(static_cast<double>(top) / peak);
  if (below <= kQuietBelowLoudestDb) return "";
  return UnitLabel(module, u, names) + ": peaks at " + std::to_string(RoundedDb(peak)) + " dBFS, " +
         std::to_string(static_cast<int>(std::lround(below))) + " dB below " + UnitLabel(module, loudest, names) +
         " at " + std::to_string(RoundedDb(top)) + " dBFS; raise its volume";
}

// A unit whose own stem clips on more than 1 % of its samples; empty
// otherwise.
std::string StemClipWarning(const SongModule& module, const UnitMeter::Level& level,
                            const std::vector<std::string>& names, int u) {
  const std::int64_t samples = 2 * level.frames;
  if (samples <= 0 || static_cast<double>(level.clipped) <= kHeavyClipShare * static_cast<double>(samples)) return "";
  const double share = 100.0 * static_cast<double>(level.clipped) / static_cast<double>(samples);
  return UnitLabel(module, u, names) + ": clips its own stem on " +
         std::to_string(static_cast<int>(std::lround(share))) + " % of its samples (peak " +
         std::to_string(RoundedDb(level.peak)) + " dBFS); lower its volume or the routes out of it";
}

}  // namespace

UnitMeter::UnitMeter(int unit_count) : levels_(static_cast<std::size_t>(unit_count)) {}

void UnitMeter::UnitRendered(int unit, const StereoFrame* buffer, int frames) {
  Level& level = levels_[static_cast<std::size_t>(unit)];
  const auto [from, to] = PartInWindow(window_, rendered_, frames);
  level.frames += to - from;
  for (std::int64_t i = from; i < to; ++i) {
    for (const float v : {buffer[i].left, buffer[i].right}) {
      const float a = std::fabs(v);
      if (!(a <= level.peak)) level.peak = std::isnan(a) ? kClipLevel : a;
      level.clipped += !(a < kClipLevel);
    }
  }
  if (next_ != nullptr && next_->WatchesUnits()) next_->UnitRendered(unit, buffer, frames);
}

bool UnitMeter::RowDone(const SongEngine& engine, int frames, std::string* error) {
  const auto [from, to] = PartInWindow(window_, rendered_, frames);
  if (to > from) {
    if (end_row_ < 0) first_row_ = row_;
    end_row_ = row_ + 1;
  }
  rendered_ += frames;
  row_ += 1;
  return next_ == nullptr || next_->RowDone(engine, frames, error);
}

std::vector<std::string> LevelWarnings(const SongModule& module, const std::vector<UnitMeter::Level>& levels,
                                       const std::vector<std::string>& names, std::int64_t first_row,
                                       std::int64_t end_row) {
  std::vector<std::string> warnings;
  const int loudest = LoudestInstrument(module, levels);
  for (int u = 1; u < module.unit_count && static_cast<std::size_t>(u) < levels.size(); ++u) {
    const UnitKind kind = UnitType(module.units[static_cast<std::size_t>(u)].type).kind;
    if (kind == UnitKind::kNone || kind == UnitKind::kMasterTrack) continue;
    for (const std::string& text :
         {SilentWarning(module, levels, names, u, first_row, end_row), QuietWarning(module, levels, names, u, loudest),
          StemClipWarning(module, levels[static_cast<std::size_t>(u)], names, u)}) {
      if (!text.empty()) warnings.push_back(text);
    }
  }
  return warnings;
}

}  // namespace qel
