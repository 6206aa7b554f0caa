// The web build's sample reading for the song compiler: RIFF WAVE files of
// 8, 16, 24 or 32-bit integer or 32-bit float samples, read to floats as the
// sound file library of the native build reads them (an integer over its full
// scale: 16-bit x / 32,768), so a song source compiles to the same module.
// The page has no sample rate converter: a sample at another rate than its
// song asks for is refused, with what to do instead.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/resampler.h"
#include "platform/sound_file.h"

namespace qel {
namespace {

std::uint32_t Little(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | b[at + static_cast<std::size_t>(i)];
  return value;
}

// One sample at `at`, full scale ±1.
float SampleAt(const std::vector<std::uint8_t>& b, std::size_t at, int bits, bool floats) {
  if (floats) {
    const std::uint32_t raw = Little(b, at, 4);
    float value = 0.0f;
    std::memcpy(&value, &raw, sizeof value);
    return value;
  }
  switch (bits) {
    case 8:
      return static_cast<float>((static_cast<int>(b[at]) - 128) / 128.0);
    case 16:
      return static_cast<float>(static_cast<std::int16_t>(Little(b, at, 2)) / 32768.0);
    case 24: {
      const auto raw = static_cast<std::int32_t>(Little(b, at, 3) << 8) >> 8;
      return static_cast<float>(raw / 8388608.0);
    }
    default:
      return static_cast<float>(static_cast<std::int32_t>(Little(b, at, 4)) / 2147483648.0);
  }
}

}  // namespace

bool ReadSoundFile(const std::string& path, DecodedSound* sound, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    *error = "cannot read: the page reads WAV samples only (convert the sample to WAV)";
    return false;
  }
  int format = 0;
  int bits = 0;
  std::size_t data = 0;
  std::size_t data_size = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::size_t size = Little(b, at + 4, 4);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + 16 <= b.size()) {
      format = static_cast<int>(Little(b, at + 8, 2));
      sound->channels = static_cast<int>(Little(b, at + 10, 2));
      sound->rate_hz = static_cast<int>(Little(b, at + 12, 4));
      bits = static_cast<int>(Little(b, at + 22, 2));
      // WAVE_FORMAT_EXTENSIBLE: the format is the sub-format's first two bytes.
      if (format == 0xFFFE && size >= 40 && at + 8 + 26 <= b.size()) format = static_cast<int>(Little(b, at + 32, 2));
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      data = at + 8;
      data_size = std::min(size, b.size() - data);
    }
    at += 8 + size + (size & 1);
  }
  const bool floats = format == 3 && bits == 32;
  const bool integers = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if (data == 0 || sound->channels < 1 || sound->rate_hz < 1 || (!floats && !integers)) {
    *error = "cannot read: not a WAV of 8, 16, 24 or 32-bit integer or 32-bit float samples";
    return false;
  }
  const std::size_t frame_bytes = static_cast<std::size_t>(bits / 8) * static_cast<std::size_t>(sound->channels);
  sound->frames = static_cast<std::int64_t>(data_size / frame_bytes);
  sound->samples.resize(static_cast<std::size_t>(sound->frames) * static_cast<std::size_t>(sound->channels));
  for (std::size_t i = 0; i < sound->samples.size(); ++i) {
    sound->samples[i] = SampleAt(b, data + i * static_cast<std::size_t>(bits / 8), bits, floats);
  }
  return true;
}

bool ResampleMono(const std::vector<float>& input, double input_rate_hz, double output_rate_hz,
                  std::vector<float>* output, std::string* error) {
  if (input_rate_hz == output_rate_hz) {
    *output = input;
    return true;
  }
  *error =
      "the page cannot change a sample's rate: compile the song with qelsong, or give the sample the rate "
      "the song asks for";
  return false;
}

}  // namespace qel
