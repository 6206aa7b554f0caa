// The web build's sample reading for the song compiler: RIFF WAVE files
// (their chunks read by ParseWav) of 8, 16, 24 or 32-bit integer or 32-bit
// float samples, read to floats as the native build's sound file library
// reads them (an integer over its full scale: 16-bit x / 32,768), so a song
// source compiles to the same module. The page has no sample rate converter:
// a sample at another rate than its song asks for is refused, with what to do
// instead.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/resampler.h"
#include "platform/sound_file.h"
#include "song/wav_file.h"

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
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WavSample wav;
  if (!ParseWav(bytes, &wav, error)) {
    *error = "cannot read: " + *error + " (the page reads WAV samples only)";
    return false;
  }
  int format = wav.format_tag;
  // WAVE_FORMAT_EXTENSIBLE: the format is the sub-format's first two bytes.
  if (format == 0xFFFE && wav.fmt.size() >= 26) format = wav.fmt[24] | wav.fmt[25] << 8;
  const int bits = wav.bits;
  const bool floats = format == 3 && bits == 32;
  const bool integers = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if (wav.channels < 1 || wav.rate < 1 || (!floats && !integers)) {
    *error = "cannot read: not a WAV of 8, 16, 24 or 32-bit integer or 32-bit float samples";
    return false;
  }
  sound->channels = wav.channels;
  sound->rate_hz = static_cast<int>(wav.rate);
  const std::size_t sample_bytes = static_cast<std::size_t>(bits / 8);
  const std::size_t frame_bytes = sample_bytes * wav.channels;
  sound->frames = static_cast<std::int64_t>(wav.data.size() / frame_bytes);
  sound->samples.resize(static_cast<std::size_t>(sound->frames) * wav.channels);
  for (std::size_t i = 0; i < sound->samples.size(); ++i) {
    sound->samples[i] = SampleAt(wav.data, i * sample_bytes, bits, floats);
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
