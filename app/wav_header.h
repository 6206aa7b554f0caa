// The 44-byte PCM WAV header the renderer writes first and patches at the end.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

// The sample formats a WAV can be written in: the 16-bit PCM of the song
// file, or 32-bit IEEE float (format tag 3) for mastering.
enum class SampleFormat : std::uint8_t { kPcm16, kFloat32 };

// Where a format's header keeps its sizes. The float header carries the
// 18-byte format chunk and the "fact" chunk (frames) that non-PCM files need.
struct WavLayout {
  int header_bytes;
  int bytes_per_frame;
  int riff_size_offset;
  int data_size_offset;
  int fact_frames_offset;  // -1: no fact chunk
};

const WavLayout& LayoutOf(SampleFormat format);

// A complete header for `frames` stereo frames. For kPcm16 it is the template
// with both sizes filled in. `frames` × bytes per frame must fit kMaxWavDataBytes.
std::vector<std::uint8_t> WavHeader(SampleFormat format, std::uint32_t frames);

}  // namespace qel
