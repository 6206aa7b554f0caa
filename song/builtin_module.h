// The song built into the program, as module bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel {

std::span<const std::uint8_t> BuiltinModule();

}  // namespace qel
