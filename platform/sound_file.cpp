// libsndfile behind a byte output: its virtual I/O keeps a position and a
// length over the output's append and write-at-offset calls.
#include "platform/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

#include "platform/sound_tags.h"

namespace qel {

struct SoundFileWriter::Io {
  ByteOutput* output = nullptr;
  SNDFILE* file = nullptr;
  sf_count_t position = 0;
  sf_count_t length = 0;
  std::string error;  // the output's first failure, kept for the caller
  // A WAV streamed by our own code: its sample size, the frames its header
  // announced and those written, and a buffer that grows to the largest call.
  bool streamed = false;
  SampleBits bits = SampleBits::k16;
  std::int64_t announced = 0;
  std::int64_t written = 0;
  std::vector<std::uint8_t> bytes;
};

namespace {

using Io = SoundFileWriter::Io;

sf_count_t Length(void* user) { return static_cast<Io*>(user)->length; }

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
  Io& io = *static_cast<Io*>(user);
  const sf_count_t base = whence == SEEK_CUR ? io.position : whence == SEEK_END ? io.length : 0;
  const sf_count_t target = base + offset;
  // A pipe can only stay where it is.
  if (target < 0 || (!io.output->Seekable() && target != io.position)) return -1;
  io.position = target;
  return target;
}

// Nothing written is ever read back while encoding.
sf_count_t Read(void*, sf_count_t, void*) { return 0; }

sf_count_t Write(const void* data, sf_count_t count, void* user) {
  Io& io = *static_cast<Io*>(user);
  if (count <= 0 || !io.error.empty()) return io.error.empty() ? 0 : -1;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Past the end there is a gap only libsndfile could leave; refuse it.
  if (io.position > io.length) {
    io.error = "the encoder skipped past the end of the output";
    return -1;
  }
  const sf_count_t overlap = std::min(count, io.length - io.position);
  if (overlap > 0 && !io.output->WriteAt(static_cast<std::uint64_t>(io.position), bytes,
                                         static_cast<std::size_t>(overlap), &io.error)) {
    return -1;
  }
  if (count > overlap && !io.output->Write(bytes + overlap, static_cast<std::size_t>(count - overlap), &io.error)) {
    return -1;
  }
  io.position += count;
  io.length = std::max(io.length, io.position);
  return count;
}

sf_count_t Tell(void* user) { return static_cast<Io*>(user)->position; }

int FormatCode(const SoundFormat& format) {
  const int pcm = format.bits == SampleBits::k24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;
  switch (format.container) {
    case Container::kWav:
      return SF_FORMAT_WAV | (format.bits == SampleBits::kFloat ? SF_FORMAT_FLOAT : pcm);
    case Container::kFlac:
      return SF_FORMAT_FLAC | pcm;
    case Container::kVorbis:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case Container::kOpus:
      return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case Container::kMp3:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return 0;
}

// The VBR quality libsndfile turns into LAME's lowest setting (9.999 of 0..10).
constexpr double kLowestMp3Quality = 1.0e-4;

std::string LibraryError(SNDFILE* file) { return sf_strerror(file); }

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<std::uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

// A WAV header with its sizes for `frames` frames, and the tag chunks of
// WavTagChunks. PCM for 16 and 24 bits, IEEE float with a fact chunk for
// floats. False when the sizes do not fit 32 bits.
bool StreamedWavHeader(SampleBits bits, int rate_hz, std::int64_t frames, const SoundTags& tags,
                       std::vector<std::uint8_t>* header) {
  const int bytes_per_sample = bits == SampleBits::k16 ? 2 : bits == SampleBits::k24 ? 3 : 4;
  const std::uint64_t block = 2u * static_cast<std::uint64_t>(bytes_per_sample);
  const std::uint64_t data = static_cast<std::uint64_t>(frames) * block;
  const bool floats = bits == SampleBits::kFloat;
  std::vector<std::uint8_t>& h = *header;
  h.clear();
  PutTag(h, "RIFF");
  Put(h, 0, 4);  // filled in below
  PutTag(h, "WAVE");
  PutTag(h, "fmt ");
  Put(h, floats ? 18 : 16, 4);
  Put(h, floats ? 3 : 1, 2);
  Put(h, 2, 2);
  Put(h, static_cast<std::uint32_t>(rate_hz), 4);
  Put(h, static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate_hz) * block), 4);
  Put(h, static_cast<std::uint32_t>(block), 2);
  Put(h, static_cast<std::uint32_t>(8 * bytes_per_sample), 2);
  if (floats) {
    Put(h, 0, 2);
    PutTag(h, "fact");
    Put(h, 4, 4);
    Put(h, static_cast<std::uint32_t>(frames), 4);
  }
  const std::vector<std::uint8_t> tag_chunks = WavTagChunks(tags);
  h.insert(h.end(), tag_chunks.begin(), tag_chunks.end());
  PutTag(h, "data");
  Put(h, static_cast<std::uint32_t>(data), 4);
  const std::uint64_t riff = data + h.size() - 8;
  if (frames < 0 || riff > 0xFFFFFFFFull || (floats && frames > 0xFFFFFFFFll)) return false;
  for (int i = 0; i < 4; ++i) h[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
  return true;
}

}  // namespace

bool IsLossy(Container container) {
  return container == Container::kVorbis || container == Container::kOpus || container == Container::kMp3;
}

SoundFileWriter::SoundFileWriter() : io_(std::make_unique<Io>()) {}

SoundFileWriter::~SoundFileWriter() {
  if (io_->file != nullptr) sf_close(io_->file);
}

bool SoundFileWriter::Open(ByteOutput& output, const SoundFormat& format, const SoundTags& tags, std::string* error,
                           std::int64_t known_frames) {
  *io_ = Io{};
  io_->output = &output;
  // libsndfile writes a WAV's sizes last, going back to its header; on a
  // pipe it would append a second header instead.
  if (format.container == Container::kWav && !output.Seekable()) {
    std::vector<std::uint8_t> header;
    if (known_frames < 0 || !StreamedWavHeader(format.bits, format.rate_hz, known_frames, tags, &header)) {
      *error = known_frames < 0 ? "a WAV on an output that cannot seek needs its length up front"
                                : "the song is too long for a WAV file's 32-bit sizes";
      return false;
    }
    io_->streamed = true;
    io_->bits = format.bits;
    io_->announced = known_frames;
    return output.Write(header.data(), header.size(), error);
  }
  SF_INFO info{};
  info.samplerate = format.rate_hz;
  info.channels = 2;
  info.format = FormatCode(format);
  if (sf_format_check(&info) == 0) {
    *error = "this build of libsndfile cannot write that format at " + std::to_string(format.rate_hz) + " Hz";
    return false;
  }
  static SF_VIRTUAL_IO virtual_io{Length, Seek, Read, Write, Tell};
  io_->file = sf_open_virtual(&virtual_io, SFM_WRITE, &info, io_.get());
  if (io_->file == nullptr) {
    *error = !io_->error.empty() ? io_->error : "cannot start the encoder: " + LibraryError(nullptr);
    return false;
  }
  // No PEAK chunk in float WAVs: the space it took in the header becomes
  // padding when the header is written again at Close.
  sf_command(io_->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // A VBR MP3 tells its length in a header frame written at Close; a pipe
  // cannot go back for it, so there the stream is constant bit rate and its
  // length follows from its size.
  const bool constant_mp3 = format.container == Container::kMp3 && !output.Seekable();
  if (constant_mp3) {
    int mode = SF_BITRATE_MODE_CONSTANT;
    // Its return value varies between codecs; the error state tells.
    sf_command(io_->file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    if (sf_error(io_->file) != SF_ERR_NO_ERROR) {
      *error = "the encoder refused a constant bit rate: " + LibraryError(io_->file);
      return false;
    }
  }
  if (format.quality >= 0.0) {
    double value = std::clamp(format.quality, 0.0, 1.0);
    // FLAC's setting, and a constant-rate MP3's, is a compression level:
    // for FLAC more compression at the same sound, for MP3 a lower bit rate.
    const bool level = format.container == Container::kFlac || constant_mp3;
    const int command = level ? SFC_SET_COMPRESSION_LEVEL : SFC_SET_VBR_ENCODING_QUALITY;
    if (level) value = 1.0 - value;
    // libsndfile maps quality 0 to LAME's VBR quality 10, which LAME takes as
    // its lowest, 9.999, but reports as an error; ask for 9.999 itself.
    if (format.container == Container::kMp3 && !level) value = std::max(value, kLowestMp3Quality);
    if (format.container != Container::kWav && sf_command(io_->file, command, &value, sizeof value) != SF_TRUE) {
      *error = "the encoder refused the quality setting: " + LibraryError(io_->file);
      return false;
    }
  }
  // The tags go in once the file is complete (TagSoundFile): libsndfile's
  // own are Latin-1 in places and truncated when long.
  return true;
}

bool SoundFileWriter::WriteStreamed(const void* samples, bool floats, std::size_t frames, std::string* error) {
  Io& io = *io_;
  if (io.written + static_cast<std::int64_t>(frames) > io.announced) {
    *error = "more frames than the header announced (" + std::to_string(io.announced) + ")";
    return false;
  }
  io.written += static_cast<std::int64_t>(frames);
  const int bytes = io.bits == SampleBits::k16 ? 2 : io.bits == SampleBits::k24 ? 3 : 4;
  io.bytes.resize(frames * 2 * static_cast<std::size_t>(bytes));
  std::uint8_t* out = io.bytes.data();
  for (std::size_t i = 0; i < frames * 2; ++i) {
    // Integer samples carry their value in the top bits; floats their bits.
    std::uint32_t word = 0;
    if (floats) {
      std::memcpy(&word, static_cast<const float*>(samples) + i, 4);
    } else {
      word = static_cast<std::uint32_t>(static_cast<const std::int32_t*>(samples)[i]) >> (32 - 8 * bytes);
    }
    for (int b = 0; b < bytes; ++b) *out++ = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return io.output->Write(io.bytes.data(), io.bytes.size(), error);
}

bool SoundFileWriter::WriteInts(const std::int32_t* samples, std::size_t frames, std::string* error) {
  if (io_->streamed) return WriteStreamed(samples, false, frames, error);
  const auto count = static_cast<sf_count_t>(frames);
  if (sf_writef_int(io_->file, samples, count) == count) return true;
  *error = !io_->error.empty() ? io_->error : "encoding failed: " + LibraryError(io_->file);
  return false;
}

bool SoundFileWriter::WriteFloats(const float* samples, std::size_t frames, std::string* error) {
  if (io_->streamed) return WriteStreamed(samples, true, frames, error);
  const auto count = static_cast<sf_count_t>(frames);
  if (sf_writef_float(io_->file, samples, count) == count) return true;
  *error = !io_->error.empty() ? io_->error : "encoding failed: " + LibraryError(io_->file);
  return false;
}

bool SoundFileWriter::Close(std::string* error) {
  if (io_->streamed) {
    io_->streamed = false;
    if (io_->written == io_->announced) return true;
    *error = "wrote " + std::to_string(io_->written) + " frames, not the " + std::to_string(io_->announced) +
             " its header announced";
    return false;
  }
  if (io_->file == nullptr) return io_->error.empty();
  const int status = sf_close(io_->file);
  io_->file = nullptr;
  if (!io_->error.empty()) {
    *error = io_->error;
    return false;
  }
  if (status != 0) {
    *error = "finishing the file failed: " + std::string(sf_error_number(status));
    return false;
  }
  return true;
}

bool ReadSoundFile(const std::string& path, DecodedSound* sound, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    *error = "cannot read: " + LibraryError(nullptr);
    return false;
  }
  *sound = DecodedSound{};
  sound->rate_hz = info.samplerate;
  sound->channels = info.channels;
  sound->major_format = info.format & SF_FORMAT_TYPEMASK;
  sound->subtype = info.format & SF_FORMAT_SUBMASK;
  // Some decoders learn the length only by decoding: read in blocks.
  std::vector<float> block(4096 * static_cast<std::size_t>(std::max(info.channels, 1)));
  for (;;) {
    const sf_count_t got = sf_readf_float(file, block.data(), 4096);
    if (got <= 0) break;
    sound->samples.insert(sound->samples.end(), block.begin(),
                          block.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
    sound->frames += got;
  }
  sf_close(file);
  FoundTags found;
  std::string tag_error;
  if (ReadSoundTags(path, &found, &tag_error)) sound->tags = found.text;
  return true;
}

bool SoundTags::empty() const {
  return std::all_of(std::begin(kTagFields), std::end(kTagFields),
                     [this](const TagField& f) { return (this->*f.text).empty(); });
}

bool SaysCodecRanOutOfMemory(const std::string& error) { return error.find("malloc") != std::string::npos; }

}  // namespace qel
