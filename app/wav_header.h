// The 44-byte PCM WAV header the renderer writes first and patches at the end.
#pragma once

#include <array>
#include <cstdint>

namespace qel {

inline constexpr int kWavHeaderBytes = 44;
inline constexpr int kRiffSizeOffset = 4;
inline constexpr int kDataSizeOffset = 40;

// Largest data size the 32-bit RIFF size (data size + 36) can describe.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// The header template: 16-bit stereo PCM at 44,100 Hz with the placeholder
// sizes 1,344,036 (RIFF) and 1,344,000 (data) that the end of the render
// overwrites.
std::array<std::uint8_t, kWavHeaderBytes> WavHeaderTemplate();

void PutU32(std::uint8_t* p, std::uint32_t v);

}  // namespace qel
