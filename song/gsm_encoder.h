// GSM 6.10 encoding in the 65-byte, two-frame block packing of wave files.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {

inline constexpr int kGsmBlockBytes = 65;
inline constexpr int kGsmBlockSamples = 320;

// Encodes 16-bit mono PCM. The input is padded with silence to a whole
// number of 320-sample blocks; the result is 65 bytes per block.
std::vector<std::uint8_t> EncodeGsmWav49(const std::vector<std::int16_t>& pcm);

}  // namespace qel
