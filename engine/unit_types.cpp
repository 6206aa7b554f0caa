// The unit type table: each type byte's class, kind and column tables.
#include "engine/unit_types.h"

#include <array>

#include "engine/columns/band_limited_synth_columns.h"
#include "engine/columns/chorus_columns.h"
#include "engine/columns/clipper_columns.h"
#include "engine/columns/compressor_columns.h"
#include "engine/columns/delay_columns.h"
#include "engine/columns/drum_synth_columns.h"
#include "engine/columns/equalizer_columns.h"
#include "engine/columns/filter_columns.h"
#include "engine/columns/folder_columns.h"
#include "engine/columns/glitch_columns.h"
#include "engine/columns/mono_synth_columns.h"
#include "engine/columns/reverb_columns.h"
#include "engine/columns/sampler_columns.h"
#include "engine/columns/unison_synth_columns.h"
#include "engine/columns/wavetable_synth_columns.h"

namespace qel {
namespace {

using enum UnitKind;

// Describes each unit type by a constant table entry whose position is the type byte. UnitType
// reads an entry, ColumnCount works out a block's width from it, and UnitTypeByName searches the
// same table the other way. The assertions tie the table to the units' own widths at compile time.
constexpr UnitTypeInfo kNoUnit = MakeUnitType("", kNone, false, -1, {}, {});

// Voiced instruments take at most this many note columns.
constexpr int kMaxNoteColumns = 10;
// BandLimitedSynth, for one, sizes its row by its own constant, while the table gives
// kMaxNoteColumns as the voice limit. If the two drifted apart, an accepted voice count could
// exceed the row.
static_assert(kWavetableMaxNoteColumns == kMaxNoteColumns && kBandLimitedMaxNoteColumns == kMaxNoteColumns &&
              kSamplerMaxColumns == kMaxNoteColumns && kUnisonMaxNoteColumns == kMaxNoteColumns);

// Entries 10 to 14 hold their places as fillers: removing one would shift Folder from 15 and
// renumber the types after it.
constexpr std::array<UnitTypeInfo, 21> kTypes{{
    MakeUnitType("MasterTrack", kMasterTrack, false, -1, {}, {}),
    MakeUnitType("DrumSynth", kInstrument, false, -1, kDrumSynthParameters, kDrumSynthTriggers),
    MakeUnitType("Clipper", kEffect, false, -1, kClipperColumns, {}),
    MakeUnitType("MonoSynth", kInstrument, false, -1, kMonoSynthColumns, kNoteColumn),
    MakeUnitType("Filter", kEffect, false, -1, kFilterColumns, {}),
    MakeUnitType("Delay", kAlwaysOn, false, -1, kDelayColumns, {}),
    MakeUnitType("Compressor", kEffect, true, -1, kCompressorColumns, {}),
    MakeUnitType("WavetableSynth", kInstrument, true, kMaxNoteColumns, kWavetableSynthColumns, kNoteColumn),
    MakeUnitType("Chorus", kEffect, false, -1, kChorusColumns, {}),
    MakeUnitType("Equalizer", kEffect, false, -1, kEqualizerColumns, {}),
    kNoUnit,
    kNoUnit,
    kNoUnit,
    kNoUnit,
    kNoUnit,
    MakeUnitType("Folder", kEffect, true, -1, kFolderColumns, {}),
    MakeUnitType("Reverb", kAlwaysOn, true, -1, kReverbColumns, {}),
    MakeUnitType("BandLimitedSynth", kInstrument, true, kMaxNoteColumns, kBandLimitedSynthColumns, kNoteColumn),
    MakeUnitType("Sampler", kInstrument, true, kMaxNoteColumns, {}, kSamplerVoiceColumns),
    MakeUnitType("Glitch", kEffect, true, -1, kGlitchColumns, {}),
    MakeUnitType("UnisonSynth", kInstrument, true, kMaxNoteColumns, kUnisonSynthColumns, kNoteColumn),
}};

// The row widths the units size their row tables by hold every column the
// table describes.
static_assert(kMonoRowWidth == kTypes[3].parameter_columns + kTypes[3].note_columns);
static_assert(kDrumSynthColumns == kTypes[1].parameter_columns + kTypes[1].note_columns);

}  // namespace

// Bytes from 21 up share kNoUnit, so the reference is valid for any byte and lasts for the whole
// program.
const UnitTypeInfo& UnitType(std::uint8_t type) { return type < kTypes.size() ? kTypes[type] : kNoUnit; }

int ColumnCount(std::uint8_t type, int voices) {
  const UnitTypeInfo& info = UnitType(type);
  // Compressor is voiced but has no note columns, so it gets P whatever `voices` is. Sampler has
  // no parameters, so 4 voices give 4 × Q. max_voices is not applied here.
  return info.parameter_columns + info.note_columns * (info.voiced ? voices : 1);
}

int UnitTypeByName(std::string_view class_name) {
  // Turned away before the scan, an empty name cannot return the index of an entry without a
  // class.
  if (class_name.empty()) return -1;
  for (std::size_t t = 0; t < kTypes.size(); ++t) {
    if (kTypes[t].class_name == class_name) return static_cast<int>(t);
  }
  return -1;
}

}  // namespace qel
