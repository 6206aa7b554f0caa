// libFuzzer target: every input goes through the module check, and every
// module the check accepts is started and rendered within a bound on its work.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/bounded_render.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qel::fuzz::BuildTablesOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qel::fuzz::RenderBounded(std::span<const std::uint8_t>(data, size));
  return 0;
}
