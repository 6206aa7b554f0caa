// libFuzzer target for the song compiler and decompiler: every input is tried
// as a module and as a song source (tests/fuzz/song_round_trip.h), and any
// round trip that does not give the same bytes stops the run.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/song_round_trip.h"

namespace {

// The largest input tried: above the example song sources of the seeds
// (night_drive.toml, 16 KB) with room to grow. A round trip costs in
// proportion to the input, and more for a source that reads sample files:
// the built-in song's source (39 KB, two WAVs) takes 90 ms a run under the
// sanitizers, and a corpus filled with the mutations of it and of the 650 KB
// built-in module ran fifty times slower than at the start. Larger inputs are
// refused at once and never join the corpus; the built-in song's round trip
// is a test of its own.
constexpr std::size_t kMaxInputBytes = 24576;

// Where the decompiled sample files go for the way back: one scratch
// directory per process.
std::string g_scratch;

void RemoveScratch() {
  if (!g_scratch.empty()) (void)std::system(("rm -rf '" + g_scratch + "'").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/qel_song_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("song_fuzzer: cannot make a scratch directory");
    std::abort();
  }
  g_scratch = pattern;
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // -1: libFuzzer keeps the input out of the corpus.
  if (size > kMaxInputBytes) return -1;
  std::string failure;
  // Sample paths are relative to song/, where the built-in song's samples lie.
  if (!qel::fuzz::CheckSongInput({data, size}, QEL_SOURCE_DIR "/song", g_scratch, &failure)) {
    std::fprintf(stderr, "song_fuzzer: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
