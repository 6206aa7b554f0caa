// The checked view of a song module: every offset, count and index the engine
// reads, validated against the module's length before anything is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel {

// Size of a sample record's codec format block (a wave format record plus its
// two bytes of format-specific data).
inline constexpr int kSourceFormatBytes = 20;

// Most samples a bank holds and most note columns a voiced instrument has.
inline constexpr int kMaxSlots = 10;

struct Route {
  std::uint8_t source;
  std::uint8_t destination;
  std::uint8_t amount;  // gain amount / 255
};

struct SampleRecord {
  std::size_t offset;  // of the record's slot byte
  std::uint8_t slot;
  std::int32_t compressed_length;
  std::int32_t decoded_size;  // bytes of 16-bit PCM the data decodes to
  std::span<const std::uint8_t, kSourceFormatBytes> source_format;
  std::span<const std::uint8_t> data;
};

struct UnitBlock {
  std::uint8_t type = 0;
  std::size_t offset = 0;  // first byte of the block; the previous block's end for types without one
  std::size_t size = 0;    // bytes the block occupies (0 for types without one)
  std::uint16_t first_active = 0;
  std::uint16_t last_active = 0;
  std::uint16_t row_count = 0;
  std::uint8_t voices = 0;
  int columns = 0;
  // The byte just past the 7-byte header: what the unit factory receives. For a
  // Sampler that is the bank's count byte.
  const std::uint8_t* after_header = nullptr;
  // The column-major cells (after the bank for a Sampler).
  const std::uint8_t* cells = nullptr;
  std::vector<SampleRecord> samples;  // Sampler only, in bank order
};

struct MasterTrack {
  std::size_t offset = 0;
  int rows = 0;  // M; 0 when the module has no master track
  const std::uint8_t* volume = nullptr;
  const std::uint8_t* lines_per_beat = nullptr;
  const std::uint8_t* tempo = nullptr;
};

struct SongModule {
  std::span<const std::uint8_t> bytes;
  std::uint8_t tempo = 0;
  std::uint8_t lines_per_beat = 0;
  std::int32_t song_length = 0;
  int unit_count = 0;
  std::span<const std::uint8_t> unit_types;
  std::span<const std::uint8_t> render_order;
  std::vector<Route> routes;
  std::vector<UnitBlock> units;       // one per unit, in unit order
  MasterTrack master;                 // the last type-0 block read
  std::size_t end = 0;                // first byte after the last block
  std::vector<std::string> warnings;  // accepted oddities (trailing bytes, magic)
};

struct ModuleError {
  std::size_t offset = 0;
  std::string message;  // says what is wrong and where, without the file name
};

// Reads and checks a module. On success the view refers into `bytes`, which
// must outlive it. On failure returns nothing and describes the first problem.
std::optional<SongModule> ReadModule(std::span<const std::uint8_t> bytes, ModuleError* error);

// Frames in a row: kFramesPerMinute / (tempo × lines per beat).
int RowLengthFor(int tempo, int lines_per_beat);

// The master volume before the master track sets one.
inline constexpr std::uint8_t kStartVolume = 254;

// Walks the master track row by row from the header's beat, holding the
// volume, tempo and lines per beat in force. The module check, the song's
// length and the engine's rows all take the track's rows through Next, so they
// cannot disagree on what a row sets.
class MasterCursor {
 public:
  MasterCursor() = default;
  explicit MasterCursor(const SongModule& module);

  // Takes the track's next row: each of its cells other than kNoChange
  // replaces that setting. Past the track's last row nothing changes. True
  // when the row set the tempo or the lines per beat.
  bool Next();

  // Frames in a row at the beat in force; the module check keeps every beat
  // the track reaches at a product of at least 30.
  int RowLength() const { return RowLengthFor(tempo_, lines_per_beat_); }

  int row() const { return row_; }  // rows taken
  bool done() const { return row_ >= track_.rows; }
  std::uint8_t volume() const { return volume_; }
  int tempo() const { return tempo_; }
  int lines_per_beat() const { return lines_per_beat_; }

 private:
  MasterTrack track_;
  int row_ = 0;
  std::uint8_t volume_ = kStartVolume;
  int tempo_ = 0;
  int lines_per_beat_ = 0;
};

// Frames of the whole song as the renderer will play it, following the master
// track's tempo changes. 0 for a song length of 0 or less.
std::int64_t TotalFrames(const SongModule& module);

// The row length in force after the song's last row: the header's, then the
// master track's rows that the song reaches.
int FinalRowLength(const SongModule& module);

// "1,208": counts in messages are written with thousands separators.
std::string FormatCount(std::uint64_t value);

}  // namespace qel
