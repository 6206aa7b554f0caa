// The WAV header template.
#include "app/wav_header.h"

#include <cstring>

#include "dsp/audio_frame.h"

namespace qel {

// Builds the bytes that precede the samples of a stereo WAV, as 16-bit PCM or 32-bit float.
// WavHeader takes the frame and header sizes from LayoutOf, then either copies WavHeaderTemplate
// and overwrites its two sizes or fills in the float header field by field. The Put helpers store
// the low byte first, as RIFF requires, whatever the host's byte order, and leave bounds to the
// caller.
void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

namespace {

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> WavHeaderTemplate() {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // 1,344,000 data bytes plus the 36 header bytes that follow this field.
  PutU32(h.data() + 4, 1344036);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  PutU32(h.data() + 16, 16);
  PutU16(h.data() + 20, 1);                // PCM
  PutU16(h.data() + 22, 2);                // channels
  PutU32(h.data() + 24, kSampleRate);      // frames per second
  PutU32(h.data() + 28, kSampleRate * 4);  // bytes per second
  PutU16(h.data() + 32, 4);                // block align
  PutU16(h.data() + 34, 16);               // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  PutU32(h.data() + 40, 1344000);
  return h;
}

const WavLayout& LayoutOf(SampleFormat format) {
  static constexpr WavLayout kPcm16Layout{kWavHeaderBytes, 4, kRiffSizeOffset, kDataSizeOffset, -1};
  // 12 bytes of RIFF and WAVE, 26 of format chunk, 12 of fact chunk and 8 of data tag and size
  // make 58.
  static constexpr WavLayout kFloat32Layout{58, 8, 4, 54, 46};
  return format == SampleFormat::kPcm16 ? kPcm16Layout : kFloat32Layout;
}

std::vector<std::uint8_t> WavHeader(SampleFormat format, std::uint32_t frames) {
  const WavLayout& layout = LayoutOf(format);
  // The product wraps silently at 32 bits, so callers bound the frame count first.
  const std::uint32_t data_size = frames * static_cast<std::uint32_t>(layout.bytes_per_frame);
  if (format == SampleFormat::kPcm16) {
    const auto t = WavHeaderTemplate();
    std::vector<std::uint8_t> h(t.begin(), t.end());
    PutU32(h.data() + kRiffSizeOffset, data_size + 36);
    PutU32(h.data() + kDataSizeOffset, data_size);
    return h;
  }
  std::vector<std::uint8_t> h(static_cast<std::size_t>(layout.header_bytes), 0);
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out its own tag and size field: 1,000 frames give 8,000 + 58 - 8 = 8,050.
  PutU32(h.data() + 4, data_size + static_cast<std::uint32_t>(layout.header_bytes) - 8);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  // Two more than PCM's 16, for the extension length at offset 36.
  PutU32(h.data() + 16, 18);
  PutU16(h.data() + 20, 3);                // IEEE float
  PutU16(h.data() + 22, 2);                // channels
  PutU32(h.data() + 24, kSampleRate);      // frames per second
  PutU32(h.data() + 28, kSampleRate * 8);  // bytes per second
  PutU16(h.data() + 32, 8);                // block align
  PutU16(h.data() + 34, 32);               // bits per sample
  PutU16(h.data() + 36, 0);                // no extension
  std::memcpy(h.data() + 38, "fact", 4);
  PutU32(h.data() + 42, 4);
  PutU32(h.data() + 46, frames);
  std::memcpy(h.data() + 50, "data", 4);
  PutU32(h.data() + 54, data_size);
  return h;
}

}  // namespace qel
