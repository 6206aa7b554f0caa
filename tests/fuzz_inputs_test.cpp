// The fuzzer's seed modules and every input it ever crashed on, replayed in
// the ordinary builds (and so under the sanitizer run of the test command).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/fuzz/bounded_render.h"
#include "tests/fuzz/seed_modules.h"

namespace qel {
namespace {

TEST(FuzzInputsTest, SeedModulesReachEveryUnitTypeAndRender) {
  const std::vector<fuzz::SeedModule> seeds = fuzz::SeedModules();
  std::vector<bool> types(21, false);
  for (const fuzz::SeedModule& seed : seeds) {
    SCOPED_TRACE(seed.name);
    EXPECT_GT(fuzz::RenderBounded(seed.bytes), 0);
    ModuleError error;
    const std::optional<SongModule> module = ReadModule(seed.bytes, &error);
    ASSERT_TRUE(module.has_value()) << error.message;
    for (const std::uint8_t t : module->unit_types) types[t] = true;
  }
  for (int t = 0; t <= 20; ++t) {
    if (UnitType(static_cast<std::uint8_t>(t)).kind != UnitKind::kNone) {
      EXPECT_TRUE(types[t]) << "type " << t;
    }
  }
}

TEST(FuzzInputsTest, RegressionInputsRunClean) {
  const std::string dir = QEL_SOURCE_DIR "/tests/fuzz/regressions";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qek") == 0) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::ifstream in(dir + "/" + name, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::RenderBounded(bytes);  // must simply not crash or trip a sanitizer
  }
}

}  // namespace
}  // namespace qel
