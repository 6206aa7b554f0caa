// RIFF/WAVE reading and writing for song samples.
#include "song/wav_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/resampler.h"
#include "platform/sound_file.h"

namespace qel {
namespace {

// Builds and parses RIFF/WAVE data in memory, and turns sound files into 16-bit mono samples.
// Small helpers read and append little-endian numbers byte by byte, so results do not depend on
// the host's byte order. Writers assemble their chunks first and wrap them last, because the RIFF
// header needs the total size. Sound files and rate changes instead pass through floats, with one
// shared rounding step back to 16 bits.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Appends the low 16 bits, low byte first; higher bits are dropped by the casts.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 44100 (0xAC44) becomes the bytes 44 AC 00 00 in hex.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Takes exactly four characters, so shorter tags need their space, as in "fmt ".
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Chunks are padded to an even size.
void PutChunk(std::vector<std::uint8_t>& out, const char* tag, const std::vector<std::uint8_t>& body) {
  PutTag(out, tag);
  // The stored size is that of the body alone; the padding byte added below is not counted in it.
  Put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) out.push_back(0);
}

std::vector<std::uint8_t> Riff(const std::vector<std::uint8_t>& chunks) {
  std::vector<std::uint8_t> out;
  PutTag(out, "RIFF");
  // Counts the WAVE tag and all chunks but not the RIFF tag and this field, so it is the file size
  // less 8.
  Put32(out, static_cast<std::uint32_t>(4 + chunks.size()));
  PutTag(out, "WAVE");
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

}  // namespace

// Walks the chunks in file order and fills wav as it goes, so after a failure wav may be partly
// filled. If a chunk type occurs twice, the later one replaces the earlier.
bool ParseWav(std::span<const std::uint8_t> bytes, WavSample* wav, std::string* error) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = "not a WAV file: expected \"RIFF\" and \"WAVE\" at its start";
    return false;
  }
  bool has_fmt = false;
  bool has_data = false;
  std::size_t pos = 12;
  // Goes on while a whole 8-byte chunk header is left; fewer bytes at the end are ignored.
  while (pos + 8 <= bytes.size()) {
    const std::uint8_t* p = bytes.data() + pos;
    const std::uint32_t size = U32(p + 4);
    // The loop condition guarantees that the subtraction cannot wrap. Comparing with what remains,
    // instead of adding size to pos, also avoids overflow with a huge size.
    if (size > bytes.size() - pos - 8) {
      *error = "the WAV file ends inside its \"" + std::string(reinterpret_cast<const char*>(p), 4) + "\" chunk";
      return false;
    }
    const std::uint8_t* body = p + 8;
    if (std::memcmp(p, "fmt ", 4) == 0) {
      // The last field read is the bit depth in bytes 14 and 15, so 16 bytes are the least that
      // will do.
      if (size < 16) {
        *error = "the WAV file's fmt chunk has " + std::to_string(size) + " bytes; expected at least 16";
        return false;
      }
      wav->format_tag = U16(body);
      wav->channels = U16(body + 2);
      wav->rate = U32(body + 4);
      wav->bits = U16(body + 14);
      wav->fmt.assign(body, body + size);
      has_fmt = true;
    } else if (std::memcmp(p, "fact", 4) == 0 && size >= 4) {
      wav->has_fact = true;
      wav->fact_samples = U32(body);
    } else if (std::memcmp(p, "data", 4) == 0) {
      wav->data.assign(body, body + size);
      has_data = true;
    }
    // Skips the padding byte after an odd body: a size of 5 moves on by 14. If the last chunk
    // lacks its padding, pos merely passes the end and the loop stops.
    pos += 8 + static_cast<std::size_t>(size) + (size % 2);
  }
  if (!has_fmt || !has_data) {
    *error = std::string("the WAV file has no ") + (has_fmt ? "data" : "fmt") + " chunk";
    return false;
  }
  return true;
}

// Reads the data as 16-bit values without looking at the format tag, bit depth or channel count,
// so the caller must check those first. An odd last byte is dropped.
std::vector<std::int16_t> PcmSamples(const WavSample& wav) {
  std::vector<std::int16_t> samples(wav.data.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(U16(wav.data.data() + 2 * i));
  }
  return samples;
}

// Since the fmt body is 20 bytes and the fact body 4, the encoded data begins at byte 60 of the
// result.
std::vector<std::uint8_t> EncodedWav(const std::array<std::uint8_t, 20>& format, std::uint32_t samples,
                                     const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> chunks;
  PutChunk(chunks, "fmt ", std::vector<std::uint8_t>(format.begin(), format.end()));
  std::vector<std::uint8_t> fact;
  Put32(fact, samples);
  PutChunk(chunks, "fact", fact);
  PutChunk(chunks, "data", data);
  return Riff(chunks);
}

std::vector<std::uint8_t> PcmWav(std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> fmt;
  // Format tag 1 is PCM, and the second 1 is the channel count.
  Put16(fmt, 1);
  Put16(fmt, 1);
  Put32(fmt, rate);
  // Bytes per second, then bytes per frame: one channel of 16 bits takes 2 bytes.
  Put32(fmt, rate * 2);
  Put16(fmt, 2);
  Put16(fmt, 16);
  std::vector<std::uint8_t> data;
  for (std::int16_t s : samples) Put16(data, static_cast<std::uint16_t>(s));
  std::vector<std::uint8_t> chunks;
  PutChunk(chunks, "fmt ", fmt);
  PutChunk(chunks, "data", data);
  return Riff(chunks);
}

namespace {

// Full scale ±1 to 16 bits, 32,768 = 1.0 as libsndfile reads them, ties to
// even, clamped; NaN is silence.
std::vector<std::int16_t> RoundToPcm16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // NaN is replaced before rounding because clamping would let it through, and converting it to
    // an integer is undefined.
    const double s = std::isnan(samples[i]) ? 0.0 : static_cast<double>(samples[i]) * 32768.0;
    // Clamping comes before the conversion so that 1.0, which scales to 32768, ends at 32767
    // instead of going out of range.
    out[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(s), -32768.0, 32767.0));
  }
  return out;
}

}  // namespace

bool ReadPcmSample(const std::string& path, std::uint32_t to_rate, PcmSample* sample, std::string* error) {
  // The system's reason for a file that is not there, rather than the
  // library's.
  if (access(path.c_str(), R_OK) != 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  DecodedSound sound;
  if (!ReadSoundFile(path, &sound, error)) return false;
  // Rules out a division by zero in the mean below and a zero source rate in the resampler.
  if (sound.channels < 1 || sound.rate_hz < 1) {
    *error = "cannot read: no channels or no rate";
    return false;
  }
  const auto channels = static_cast<std::size_t>(sound.channels);
  std::vector<float> mono(static_cast<std::size_t>(sound.frames));
  // Samples are interleaved, so frame f starts at f * channels. With a single channel the mean is
  // the sample itself, which keeps 16-bit mono input exact.
  for (std::size_t f = 0; f < mono.size(); ++f) {
    double sum = 0.0;
    for (std::size_t c = 0; c < channels; ++c) sum += sound.samples[f * channels + c];
    mono[f] = static_cast<float>(sum / static_cast<double>(channels));
  }
  sample->channels = sound.channels;
  sample->rate = static_cast<std::uint32_t>(sound.rate_hz);
  if (to_rate != 0 && to_rate != sample->rate) {
    std::vector<float> converted;
    if (!ResampleMono(mono, sample->rate, to_rate, &converted, error)) return false;
    mono = std::move(converted);
    // The rate reported is that of the returned samples, while channels still describes the file.
    sample->rate = to_rate;
  }
  sample->samples = RoundToPcm16(mono);
  return true;
}

// Returns an empty vector for empty input, a zero rate or a failed conversion; the reason for a
// failure is discarded, so callers can only test for emptiness.
std::vector<std::int16_t> Resample(const std::vector<std::int16_t>& samples, std::uint32_t from_rate,
                                   std::uint32_t to_rate) {
  if (samples.empty() || from_rate == 0 || to_rate == 0) return {};
  std::vector<float> floats(samples.size());
  // Uses the same factor of 32768 as RoundToPcm16, so the trip through floats leaves the level
  // unchanged.
  for (std::size_t i = 0; i < samples.size(); ++i) floats[i] = static_cast<float>(samples[i] / 32768.0);
  std::vector<float> converted;
  std::string ignored;
  if (!ResampleMono(floats, from_rate, to_rate, &converted, &ignored)) return {};
  return RoundToPcm16(converted);
}

}  // namespace qel
