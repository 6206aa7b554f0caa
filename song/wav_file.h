// WAV files of song samples: 16-bit mono PCM to be encoded, or samples already
// encoded (as the decompiler writes them), whose bytes are kept as they are.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel {

struct WavSample {
  std::uint16_t format_tag = 0;  // 1: PCM
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;         // frames per second
  std::uint16_t bits = 0;         // per sample
  std::vector<std::uint8_t> fmt;  // the whole fmt chunk body
  bool has_fact = false;
  std::uint32_t fact_samples = 0;  // the fact chunk's sample count
  std::vector<std::uint8_t> data;  // the data chunk body
};

// Reads the RIFF/WAVE container: fmt, fact and data chunks (others are
// skipped). On failure returns false and says why in `error`.
bool ParseWav(std::span<const std::uint8_t> bytes, WavSample* wav, std::string* error);

// The 16-bit samples of a PCM data chunk.
std::vector<std::int16_t> PcmSamples(const WavSample& wav);

// A WAV file of encoded audio: `format` as its 20-byte fmt chunk, a fact chunk
// of `samples` and `data` as its data chunk.
std::vector<std::uint8_t> EncodedWav(const std::array<std::uint8_t, 20>& format, std::uint32_t samples,
                                     const std::vector<std::uint8_t>& data);

// A 16-bit mono PCM WAV file.
std::vector<std::uint8_t> PcmWav(std::uint32_t rate, const std::vector<std::int16_t>& samples);

// A sample to encode, read from any file libsndfile reads (WAV of 16 or 24
// bits or of floats, FLAC, AIFF, ...): its channels folded to mono (their
// mean), at `to_rate` frames per second (0: its own) through libsoxr, rounded
// to 16 bits. A 16-bit mono file at its own rate gives its samples exactly.
struct PcmSample {
  std::uint32_t rate = 0;
  int channels = 0;  // the file's, before folding
  std::vector<std::int16_t> samples;
};
bool ReadPcmSample(const std::string& path, std::uint32_t to_rate, PcmSample* sample, std::string* error);

// libsoxr from `from_rate` to `to_rate` frames per second at its very high
// quality, so nothing above the lower rate's half folds back; the result has
// round(n × to_rate / from_rate) samples, rounded to 16 bits.
std::vector<std::int16_t> Resample(const std::vector<std::int16_t>& samples, std::uint32_t from_rate,
                                   std::uint32_t to_rate);

}  // namespace qel
