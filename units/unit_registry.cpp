// The unit registry: one entry per unit type byte, naming its class, kind,
// voice limit, column tables, factory and traits. Adding a type is its column
// table, its class and one line here.
#include <algorithm>
#include <array>
#include <type_traits>

#include "effects/chorus.h"
#include "effects/clipper.h"
#include "effects/compressor.h"
#include "effects/delay.h"
#include "effects/equalizer.h"
#include "effects/filter.h"
#include "effects/folder.h"
#include "effects/glitch.h"
#include "effects/reverb.h"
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
#include "engine/unit_types.h"
#include "instruments/band_limited_synth.h"
#include "instruments/drum_synth.h"
#include "instruments/mono_synth.h"
#include "instruments/sampler.h"
#include "instruments/unison_synth.h"
#include "instruments/wavetable_synth.h"

namespace qel {
namespace {

using enum UnitKind;

// The factory of a class: voiced classes take the voice count, the others
// are built from their rows and cells alone.
template <class T>
std::unique_ptr<Unit> Make(int row_count, const std::uint8_t* cells, int voices) {
  if constexpr (std::is_constructible_v<T, int, const std::uint8_t*, int>) {
    return std::make_unique<T>(row_count, cells, voices);
  } else {
    return std::make_unique<T>(row_count, cells);
  }
}

constexpr UnitTypeInfo kNoUnit = MakeUnitType("", kNone, false, -1, {}, {}, nullptr);

// Voiced instruments take at most this many note columns.
constexpr int kMaxNoteColumns = 10;
static_assert(kWavetableMaxNoteColumns == kMaxNoteColumns && kBandLimitedMaxNoteColumns == kMaxNoteColumns &&
              kSamplerMaxColumns == kMaxNoteColumns && kUnisonMaxNoteColumns == kMaxNoteColumns);

constexpr UnitTraits kSampleBank{.sample_bank = true, .slot_cell = kSamplerSlot};
constexpr UnitTraits kUnisonCopies{.copies_column = kUnisonCount, .copies = UnisonCopies};

struct Registration {
  std::uint8_t type;
  UnitTypeInfo info;
};

// One line per type byte; the bytes between have no class.
constexpr Registration kRegistrations[] = {
    {0, MakeUnitType("MasterTrack", kMasterTrack, false, -1, {}, {}, nullptr)},
    {1, MakeUnitType("DrumSynth", kInstrument, false, -1, kDrumSynthParameters, kDrumSynthTriggers, Make<DrumSynth>)},
    {2, MakeUnitType("Clipper", kEffect, false, -1, kClipperColumns, {}, Make<Clipper>)},
    {3, MakeUnitType("MonoSynth", kInstrument, false, -1, kMonoSynthColumns, kNoteColumn, Make<MonoSynth>)},
    {4, MakeUnitType("Filter", kEffect, false, -1, kFilterColumns, {}, Make<Filter>)},
    {5, MakeUnitType("Delay", kAlwaysOn, false, -1, kDelayColumns, {}, Make<Delay>)},
    {6, MakeUnitType("Compressor", kEffect, true, -1, kCompressorColumns, {}, Make<Compressor>)},
    {7, MakeUnitType("WavetableSynth", kInstrument, true, kMaxNoteColumns, kWavetableSynthColumns, kNoteColumn,
                     Make<WavetableSynth>)},
    {8, MakeUnitType("Chorus", kEffect, false, -1, kChorusColumns, {}, Make<Chorus>)},
    {9, MakeUnitType("Equalizer", kEffect, false, -1, kEqualizerColumns, {}, Make<Equalizer>)},
    {15, MakeUnitType("Folder", kEffect, true, -1, kFolderColumns, {}, Make<Folder>)},
    {16, MakeUnitType("Reverb", kAlwaysOn, true, -1, kReverbColumns, {}, Make<Reverb>)},
    {17, MakeUnitType("BandLimitedSynth", kInstrument, true, kMaxNoteColumns, kBandLimitedSynthColumns, kNoteColumn,
                      Make<BandLimitedSynth>)},
    {18,
     MakeUnitType("Sampler", kInstrument, true, kMaxNoteColumns, {}, kSamplerVoiceColumns, Make<Sampler>, kSampleBank)},
    {19, MakeUnitType("Glitch", kEffect, true, -1, kGlitchColumns, {}, Make<Glitch>)},
    {20, MakeUnitType("UnisonSynth", kInstrument, true, kMaxNoteColumns, kUnisonSynthColumns, kNoteColumn,
                      Make<UnisonSynth>, kUnisonCopies)},
};

constexpr std::size_t TypeCount() {
  std::size_t count = 0;
  for (const Registration& r : kRegistrations) count = std::max<std::size_t>(count, r.type + 1u);
  return count;
}

constexpr bool EachTypeOnce() {
  std::array<bool, TypeCount()> taken{};
  for (const Registration& r : kRegistrations) {
    if (taken[r.type]) return false;
    taken[r.type] = true;
  }
  return true;
}
static_assert(EachTypeOnce(), "a type byte is registered twice");

// The entries indexed by type byte.
constexpr std::array<UnitTypeInfo, TypeCount()> IndexByType() {
  std::array<UnitTypeInfo, TypeCount()> types{};
  types.fill(kNoUnit);
  for (const Registration& r : kRegistrations) types[r.type] = r.info;
  return types;
}

constexpr std::array<UnitTypeInfo, TypeCount()> kTypes = IndexByType();

// The row widths the units size their row tables by hold every column the
// table describes.
static_assert(kMonoRowWidth == kTypes[3].parameter_columns + kTypes[3].note_columns);
static_assert(kDrumSynthColumns == kTypes[1].parameter_columns + kTypes[1].note_columns);

}  // namespace

std::span<const UnitTypeInfo> RegisteredUnitTypes() { return kTypes; }

}  // namespace qel
