// The sample codec: turns a sampler slot's compressed bytes into 16-bit mono
// PCM at the slot's own rate. It decodes GSM 6.10 full-rate audio in the wave
// packing of format tag 49 (65-byte blocks of two frames, 320 samples); any
// other source format produces nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel {

// A source format record: the 18-byte wave format header and its 2 bytes of
// format-specific data (the samples per block), little-endian.
inline constexpr std::size_t kCodecFormatBytes = 20;
using CodecFormat = std::span<const std::uint8_t, kCodecFormatBytes>;

inline constexpr int kGsmFormatTag = 49;
inline constexpr int kGsmCodecBlockBytes = 65;
inline constexpr int kGsmCodecBlockSamples = 320;

// The format's samples-per-second field (offset 4), unsigned.
std::uint32_t FormatSampleRate(CodecFormat format);

// True for GSM 6.10 mono: tag 49, 1 channel, block align 65, 320 samples per
// block. The rate and the remaining fields are not checked.
bool IsDecodableFormat(CodecFormat format);

// The most samples `compressed_bytes` bytes can decode to: 320 per whole
// 65-byte block (a trailing partial block is ignored); 0 for a format the
// codec does not decode.
std::size_t DecodableSamples(CodecFormat format, std::size_t compressed_bytes);

// The samples a sampler slot holds and plays: whole 65-byte blocks of 320,
// as many as the compressed bytes have and as the record's decoded size
// (counted as samples, an upper bound) leaves room for. 0 for a format the
// codec does not decode. A declared size beyond this plays nothing more.
std::size_t PlayableSamples(CodecFormat format, std::size_t compressed_bytes, std::size_t decoded_size);

// Decodes whole blocks of `compressed` into `destination`, in order, while
// both the next block and room for its 320 samples remain. Returns the number
// of bytes produced (2 per sample); samples past them are left as they were.
// 0 for a format the codec does not decode.
std::size_t DecodeSample(CodecFormat format, std::span<const std::uint8_t> compressed,
                         std::span<std::int16_t> destination);

}  // namespace qel
