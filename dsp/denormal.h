// The offset added to filter states and delay-line values.
#pragma once

namespace qel {

// The float nearest 1e-24 (1.0000000195e-24 widened): adding it keeps decaying
// states out of the denormal range, where arithmetic is slow, once the input
// falls silent. It is far below anything audible.
inline constexpr float kDenormalOffset = 1e-24f;

}  // namespace qel
