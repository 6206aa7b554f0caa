// The fuzzers' seeds and every input they ever failed on, replayed in the
// ordinary builds (and so under the sanitizer run of the test command).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/fuzz/bounded_render.h"
#include "tests/fuzz/seed_modules.h"
#include "tests/fuzz/song_round_trip.h"
#include "tests/test_support.h"

namespace qel {
namespace {

TEST(FuzzInputsTest, SeedModulesReachEveryUnitTypeAndRender) {
  const std::vector<fuzz::SeedModule> seeds = fuzz::SeedModules();
  std::vector<bool> types(256, false);
  for (const fuzz::SeedModule& seed : seeds) {
    SCOPED_TRACE(seed.name);
    EXPECT_GT(fuzz::RenderBounded(seed.bytes), 0);
    ModuleError error;
    const std::optional<SongModule> module = ReadModule(seed.bytes, &error);
    ASSERT_TRUE(module.has_value()) << error.message;
    for (const std::uint8_t t : module->unit_types) types[t] = true;
  }
  for (std::size_t t = 0; t < RegisteredUnitTypes().size(); ++t) {
    if (UnitType(static_cast<std::uint8_t>(t)).kind != UnitKind::kNone) {
      EXPECT_TRUE(types[t]) << "type " << t;
    }
  }
}

// The files of `dir` (under the source tree) with the given ending, sorted.
std::vector<std::string> FilesIn(const std::string& dir, const std::string& ending) {
  std::vector<std::string> paths;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
        paths.push_back(dir + "/" + name);
      }
    }
    closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FuzzInputsTest, RegressionInputsRunClean) {
  for (const std::string& path : FilesIn(QEL_SOURCE_DIR "/tests/fuzz/regressions", ".qek")) {
    SCOPED_TRACE(path);
    fuzz::RenderBounded(Bytes(path));  // must simply not crash or trip a sanitizer
  }
}

// The song fuzzer's seeds (the module seeds and the song sources) and every
// input either fuzzer once failed on: each way round, decompiled with bytes
// and with values in units, the same bytes come back.
TEST(FuzzInputsTest, SongInputsRoundTrip) {
  std::vector<std::vector<std::uint8_t>> inputs;
  for (const fuzz::SeedModule& seed : fuzz::SeedModules()) inputs.push_back(seed.bytes);
  for (const char* dir : {QEL_SOURCE_DIR "/song", QEL_SOURCE_DIR "/examples"}) {
    for (const std::string& path : FilesIn(dir, ".toml")) inputs.push_back(Bytes(path));
  }
  for (const char* ending : {".qek", ".toml"}) {
    for (const std::string& path : FilesIn(QEL_SOURCE_DIR "/tests/fuzz/song_regressions", ending)) {
      inputs.push_back(Bytes(path));
    }
  }
  for (const std::string& path : FilesIn(QEL_SOURCE_DIR "/tests/fuzz/regressions", ".qek")) {
    inputs.push_back(Bytes(path));
  }
  ASSERT_GE(inputs.size(), fuzz::SeedModules().size() + 3);  // the two songs and a regression were found
  const std::string scratch = test::TempDir();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    std::string failure;
    EXPECT_TRUE(fuzz::CheckSongInput(inputs[i], QEL_SOURCE_DIR "/song", scratch, &failure)) << failure;
  }
  test::RunCommand("rm -rf '" + scratch + "'");
}

}  // namespace
}  // namespace qel
