// qelwav's messages on standard error.
#include "app/messages.h"

#include <cstdio>

#include "app/printable.h"
#include "engine/song_module.h"
#include "platform/files.h"
#include "platform/sound_file.h"

namespace qel {

void Complain(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "qelwav: %s: %s\n", Printable(where).c_str(), Printable(what).c_str());
}

void Warn(const std::string& where, const std::vector<std::string>& warnings) {
  // The prefix joins the text before Complain, so prefix and warning are escaped together and each
  // warning gets its own line. An empty list prints nothing.
  for (const std::string& warning : warnings) Complain(where, "warning: " + warning);
}

void EndIfOutOfMemory(const std::string& error) {
  // Either sign is enough. When neither holds the call returns and the caller still has to report
  // the error, so call this before Complain.
  if (MemoryIsOut() || SaysCodecRanOutOfMemory(error)) EndOutOfMemory();
}

namespace {

// "N clipped sample(s)[ in this stem], the first in row R".
std::string Clipped(std::uint64_t clipped_samples, const char* in_what, std::int64_t first_clipped_row) {
  // Just the count 1 takes the singular: "1 clipped sample", "2 clipped samples". The row is cast
  // to unsigned, so it must not be negative; -1 would print as a huge number. Both callers return
  // on a zero count before they get here.
  return FormatCount(clipped_samples) + " clipped sample" + (clipped_samples == 1 ? "" : "s") + in_what +
         ", the first in row " + FormatCount(static_cast<std::uint64_t>(first_clipped_row));
}

}  // namespace

void ReportClipping(const std::string& where, std::uint64_t clipped_samples, std::int64_t first_clipped_row) {
  if (clipped_samples == 0) return;
  Complain(where, "warning: " + Clipped(clipped_samples, "", first_clipped_row));
}

void ReportStemClipping(const std::string& where, std::uint64_t clipped_samples, std::int64_t first_clipped_row) {
  if (clipped_samples == 0) return;
  Complain(where, "warning: " + Clipped(clipped_samples, " in this stem", first_clipped_row) +
                      " (a WAV output gets float stems, which keep them)");
}

}  // namespace qel
