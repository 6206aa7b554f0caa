// The start-up build of the shared tables.
#include "dsp/shared_tables.h"

#include "dsp/curve_tables.h"
#include "dsp/noise_table.h"
#include "dsp/wave_tables.h"

namespace qel {

void BuildSharedTables() {
  BuildWaveTables();
  BuildCurveTables();
  BuildNoiseTable();
}

}  // namespace qel
