// GSM 6.10 decoding over libgsm in its wave-packing mode, where each 65-byte
// block holds two frames: the first decodes from the block's first 33 bytes,
// the second from the 32 after them (they share the nibble in byte 32).
#include "platform/sample_codec.h"

#include <algorithm>
#include <array>

extern "C" {
#include <gsm.h>
}

namespace qel {
namespace {

constexpr int kGsmFrameSamples = 160;
constexpr int kFirstFrameBytes = 33;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::uint32_t FormatSampleRate(CodecFormat format) { return U32(format.data() + 4); }

bool IsDecodableFormat(CodecFormat format) {
  const std::uint8_t* f = format.data();
  return U16(f) == kGsmFormatTag && U16(f + 2) == 1 && U16(f + 12) == kGsmCodecBlockBytes &&
         U16(f + 18) == kGsmCodecBlockSamples;
}

std::size_t DecodableSamples(CodecFormat format, std::size_t compressed_bytes) {
  if (!IsDecodableFormat(format)) return 0;
  return compressed_bytes / kGsmCodecBlockBytes * kGsmCodecBlockSamples;
}

std::size_t PlayableSamples(CodecFormat format, std::size_t compressed_bytes, std::size_t decoded_size) {
  const std::size_t room = std::min(decoded_size, DecodableSamples(format, compressed_bytes));
  return room / kGsmCodecBlockSamples * kGsmCodecBlockSamples;
}

std::size_t DecodeSample(CodecFormat format, std::span<const std::uint8_t> compressed,
                         std::span<std::int16_t> destination) {
  if (!IsDecodableFormat(format)) return 0;
  const std::size_t blocks =
      std::min(compressed.size() / kGsmCodecBlockBytes, destination.size() / kGsmCodecBlockSamples);
  if (blocks == 0) return 0;
  gsm state = gsm_create();
  if (state == nullptr) return 0;
  int wav49 = 1;
  gsm_option(state, GSM_OPT_WAV49, &wav49);
  // libgsm takes non-const pointers; each block is copied so the caller's
  // bytes stay untouched.
  std::array<gsm_byte, kGsmCodecBlockBytes> block{};
  std::array<gsm_signal, kGsmCodecBlockSamples> pcm{};
  std::size_t produced = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* src = compressed.data() + b * kGsmCodecBlockBytes;
    std::copy(src, src + kGsmCodecBlockBytes, block.begin());
    // The decoder keeps its filter state from block to block, as one stream.
    gsm_decode(state, block.data(), pcm.data());
    gsm_decode(state, block.data() + kFirstFrameBytes, pcm.data() + kGsmFrameSamples);
    std::copy(pcm.begin(), pcm.end(), destination.begin() + static_cast<std::ptrdiff_t>(produced));
    produced += kGsmCodecBlockSamples;
  }
  gsm_destroy(state);
  return produced * sizeof(std::int16_t);
}

}  // namespace qel
