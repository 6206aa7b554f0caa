// Encoded sound files (WAV, FLAC, Ogg Vorbis, Ogg Opus, MP3) written through
// libsndfile onto any byte output, and read back whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/audio_frame.h"

namespace qel {

enum class Container : std::uint8_t { kWav, kFlac, kVorbis, kOpus, kMp3 };

// The samples a container stores: 16- or 24-bit integers, or 32-bit floats.
// The lossy containers take floats and choose their own precision.
enum class SampleBits : std::uint8_t { k16, k24, kFloat };

struct SoundFormat {
  Container container = Container::kWav;
  SampleBits bits = SampleBits::k16;
  int rate_hz = kSampleRate;
  // 0 (smallest file) .. 1 (best sound) for the lossy containers, and the
  // inverse of the compression level for FLAC; negative leaves the
  // library's default.
  double quality = -1.0;
};

// Lossy containers always store floats; the others keep `bits`.
bool IsLossy(Container container);

// Text tags, written where non-empty (see platform/sound_tags.h), in UTF-8.
struct SoundTags {
  std::string title;
  std::string artist;
  std::string album;
  std::string date;   // as given: a year or a full date
  std::string track;  // as given: "3" or "3/12"
  std::string genre;
  std::string comment;
  bool empty() const;
};

// Each field under its name in a song source's [song] table, on the command
// line (--title ...) and in the module summary.
struct TagField {
  const char* key;
  std::string SoundTags::*text;
};
inline constexpr TagField kTagFields[] = {
    {"title", &SoundTags::title},     {"artist", &SoundTags::artist}, {"album", &SoundTags::album},
    {"date", &SoundTags::date},       {"track", &SoundTags::track},   {"genre", &SoundTags::genre},
    {"comment", &SoundTags::comment},
};

// Where the encoded bytes go. A seekable output lets the encoder go back to
// fill in sizes and seek tables; a pipe only appends.
class ByteOutput {
 public:
  virtual ~ByteOutput() = default;
  virtual bool Write(const void* data, std::size_t size, std::string* error) = 0;
  virtual bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error) = 0;
  virtual bool Seekable() const = 0;
};

// A stereo sound file being written. Frames are interleaved left, right.
class SoundFileWriter {
 public:
  SoundFileWriter();
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // False with `error` set when the library refuses the format (a rate the
  // container cannot carry). A WAV on an output that cannot seek is written
  // here, not by libsndfile, with its sizes and `tags` up front: it needs
  // `known_frames`, and exactly that many frames must follow. Every other
  // file gets its tags from TagSoundFile once complete.
  bool Open(ByteOutput& output, const SoundFormat& format, const SoundTags& tags, std::string* error,
            std::int64_t known_frames = -1);
  // Integer samples with the value in the top bits of a 32-bit word: a 16-bit
  // sample v is v << 16, a 24-bit one v << 8.
  bool WriteInts(const std::int32_t* samples, std::size_t frames, std::string* error);
  // Float samples, full scale ±1.
  bool WriteFloats(const float* samples, std::size_t frames, std::string* error);
  // Finishes the stream: trailers, sizes, seek tables. Idempotent.
  bool Close(std::string* error);

  struct Io;

 private:
  bool WriteStreamed(const void* samples, bool floats, std::size_t frames, std::string* error);

  std::unique_ptr<Io> io_;
};

// What ReadSoundFile found: the samples as floats, full scale ±1, interleaved.
struct DecodedSound {
  int rate_hz = 0;
  int channels = 0;
  std::int64_t frames = 0;
  int major_format = 0;  // libsndfile's SF_FORMAT_TYPEMASK part
  int subtype = 0;       // and its SF_FORMAT_SUBMASK part
  std::vector<float> samples;
  SoundTags tags;
};

bool ReadSoundFile(const std::string& path, DecodedSound* sound, std::string* error);

// True when a codec's failure text says its own allocation failed (the sound
// file library's "Internal malloc () failed."), which the memory left a
// moment later may no longer show.
bool SaysCodecRanOutOfMemory(const std::string& error);

}  // namespace qel
