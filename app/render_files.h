// A song rendered into its files, whatever the output: the main output (the
// row loop's own WAV, or any container through the encoder) and the stems
// beside it are sinks behind one interface each (app/output_sinks.h), chosen
// once from the output options, opened, fed by one row loop and ended in the
// one finish-and-commit sequence (app/output_commit.h), so no file takes its
// name before all are complete.
#pragma once

#include "app/render_job.h"

namespace qel {

// Rows → mix → the output and the stems, after --normalize's measuring
// passes when the level follows a loudness target; a song source's units
// metered on the way, to say which stayed silent or clipped. Returns the exit
// status, having said what failed.
int RenderSong(const RenderJob& job, const LoadedSong& song);

}  // namespace qel
