// Maps each unit type byte to its class.
#include "engine/create_unit.h"

#include "effects/chorus.h"
#include "effects/clipper.h"
#include "effects/compressor.h"
#include "effects/delay.h"
#include "effects/equalizer.h"
#include "effects/filter.h"
#include "effects/folder.h"
#include "effects/glitch.h"
#include "effects/reverb.h"
#include "instruments/band_limited_synth.h"
#include "instruments/drum_synth.h"
#include "instruments/mono_synth.h"
#include "instruments/sampler.h"
#include "instruments/unison_synth.h"
#include "instruments/wavetable_synth.h"

namespace qel {

// Switches on the type byte and builds the matching unit on the heap, owned by the caller through
// the returned pointer. The row count and cell pointer go on to the constructors unchanged, and
// the voice count is passed on in four cases and dropped in the others. The numbering has gaps, 9
// being followed by 15, so a new class needs its own case here.
std::unique_ptr<Unit> CreateUnit(std::uint8_t type, int row_count, const std::uint8_t* cells, int voices) {
  switch (type) {
    case 1:
      return std::make_unique<DrumSynth>(row_count, cells);
    case 2:
      return std::make_unique<Clipper>(row_count, cells);
    case 3:
      return std::make_unique<MonoSynth>(row_count, cells);
    case 4:
      return std::make_unique<Filter>(row_count, cells);
    case 5:
      return std::make_unique<Delay>(row_count, cells);
    case 6:
      return std::make_unique<Compressor>(row_count, cells);
    case 7:
      return std::make_unique<WavetableSynth>(row_count, cells, voices);
    case 8:
      return std::make_unique<Chorus>(row_count, cells);
    case 9:
      return std::make_unique<Equalizer>(row_count, cells);
    case 15:
      return std::make_unique<Folder>(row_count, cells);
    case 16:
      return std::make_unique<Reverb>(row_count, cells);
    case 17:
      return std::make_unique<BandLimitedSynth>(row_count, cells, voices);
    case 18:
      return std::make_unique<Sampler>(row_count, cells, voices);
    case 19:
      return std::make_unique<Glitch>(row_count, cells);
    case 20:
      return std::make_unique<UnisonSynth>(row_count, cells, voices);
    default:
      // An unlisted byte, such as 12, ends here with null instead of an exception, so callers test
      // the pointer before use. RowScheduler gives a null entry in the unit table no task.
      return nullptr;
  }
}

}  // namespace qel
