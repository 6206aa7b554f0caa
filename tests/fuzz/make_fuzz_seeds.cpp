// Writes the seed modules into a directory: make_fuzz_seeds DIR.
#include <cstdio>
#include <string>

#include "tests/fuzz/seed_modules.h"

// Stops at the first seed it cannot write, leaving earlier ones in place; DIR must already exist,
// since fopen creates only the file.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  for (const qel::fuzz::SeedModule& seed : qel::fuzz::SeedModules()) {
    const std::string path = std::string(argv[1]) + "/" + seed.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // fclose is checked too, because buffered bytes may fail to be written only at that point.
    if (f == nullptr || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f) != seed.bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "make_fuzz_seeds: %s: cannot write\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
