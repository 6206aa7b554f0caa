// The unit registry: one entry per unit type byte, naming its class, kind,
// voice limit, column tables and factory. Adding a type is its column table,
// its class and one line here.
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

// Indexed by type byte.
constexpr UnitTypeInfo kTypes[] = {
    MakeUnitType("MasterTrack", kMasterTrack, false, -1, {}, {}, nullptr),
    MakeUnitType("DrumSynth", kInstrument, false, -1, kDrumSynthParameters, kDrumSynthTriggers, Make<DrumSynth>),
    MakeUnitType("Clipper", kEffect, false, -1, kClipperColumns, {}, Make<Clipper>),
    MakeUnitType("MonoSynth", kInstrument, false, -1, kMonoSynthColumns, kNoteColumn, Make<MonoSynth>),
    MakeUnitType("Filter", kEffect, false, -1, kFilterColumns, {}, Make<Filter>),
    MakeUnitType("Delay", kAlwaysOn, false, -1, kDelayColumns, {}, Make<Delay>),
    MakeUnitType("Compressor", kEffect, true, -1, kCompressorColumns, {}, Make<Compressor>),
    MakeUnitType("WavetableSynth", kInstrument, true, kMaxNoteColumns, kWavetableSynthColumns, kNoteColumn,
                 Make<WavetableSynth>),
    MakeUnitType("Chorus", kEffect, false, -1, kChorusColumns, {}, Make<Chorus>),
    MakeUnitType("Equalizer", kEffect, false, -1, kEqualizerColumns, {}, Make<Equalizer>),
    kNoUnit,
    kNoUnit,
    kNoUnit,
    kNoUnit,
    kNoUnit,
    MakeUnitType("Folder", kEffect, true, -1, kFolderColumns, {}, Make<Folder>),
    MakeUnitType("Reverb", kAlwaysOn, true, -1, kReverbColumns, {}, Make<Reverb>),
    MakeUnitType("BandLimitedSynth", kInstrument, true, kMaxNoteColumns, kBandLimitedSynthColumns, kNoteColumn,
                 Make<BandLimitedSynth>),
    MakeUnitType("Sampler", kInstrument, true, kMaxNoteColumns, {}, kSamplerVoiceColumns, Make<Sampler>, kSampleBank),
    MakeUnitType("Glitch", kEffect, true, -1, kGlitchColumns, {}, Make<Glitch>),
    MakeUnitType("UnisonSynth", kInstrument, true, kMaxNoteColumns, kUnisonSynthColumns, kNoteColumn, Make<UnisonSynth>,
                 kUnisonCopies),
};

// The row widths the units size their row tables by hold every column the
// table describes.
static_assert(kMonoRowWidth == kTypes[3].parameter_columns + kTypes[3].note_columns);
static_assert(kDrumSynthColumns == kTypes[1].parameter_columns + kTypes[1].note_columns);

}  // namespace

std::span<const UnitTypeInfo> RegisteredUnitTypes() { return kTypes; }

}  // namespace qel
