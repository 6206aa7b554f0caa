// A song rendered into its files: the row loop's own WAV (plain 16-bit or
// float, to a file or standard output), or every other output through the
// encoder; the stems beside either. Both end in the one finish-and-commit
// sequence (app/output_commit.h), so no file takes its name before all are
// complete. Each returns the exit status, having said what failed.
#pragma once

#include "app/output_choice.h"
#include "app/render_job.h"

namespace qel {

// Rows → mix → WAV file (and stems), into files that take their names only
// when complete.
int RenderPlainWav(const RenderJob& job, const LoadedSong& song);

// Every output but the row loop's own WAV: the mix (and the stems) through
// the encoder, after a measuring pass when the level follows a loudness
// target. A window (--start/--end) is cut by the encoders, so every file holds
// the whole render's samples there. Returns the exit status.
int RenderThroughEncoder(const RenderJob& job, const LoadedSong& song, OutputChoice choice);

}  // namespace qel
