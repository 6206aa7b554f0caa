// Reads the module layout: header, unit list, render order, routes and one
// block per unit, checking every read against the module's length.
#include "engine/song_module.h"

#include <algorithm>
#include <string_view>

#include "engine/unit.h"
#include "engine/unit_types.h"

namespace qel {
namespace {

// The sum is 4 + 1 + 1 + 4 + 1 bytes. The unit types start right after the header, so the later
// offsets are counted from this constant.
constexpr std::size_t kHeaderBytes = 11;  // magic, tempo, lines per beat, length, N
constexpr int kMinBeatProduct = 30;       // tempo × lines per beat; keeps rows ≤ 88,200 frames
// Ties the smallest accepted beat product to the buffer size: 2,646,000 / 30 = 88,200. Changing
// one without the other would let an accepted row outgrow a unit buffer.
static_assert(kFramesPerMinute / kMinBeatProduct == kUnitBufferFrames);

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Assembles the value unsigned, because shifting a set top bit into a signed int is best avoided;
// the final cast then reads FF FF FF FF as -1. Callers must handle negative results themselves.
std::int32_t S32(const std::uint8_t* p) {
  const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(u);
}

std::string UnitName(int index, std::uint8_t type) {
  const std::string_view name = UnitType(type).class_name;
  std::string s = "unit " + std::to_string(index) + " (";
  s += name.empty() ? "type " + std::to_string(type) : std::string(name);
  return s + ")";
}

class Checker {
 public:
  Checker(std::span<const std::uint8_t> bytes, ModuleError* error) : bytes_(bytes), error_(error) {}

  // True when `count` bytes from `offset` lie inside the module; otherwise
  // records that the module ends inside `what`.
  // A unit's class name, when given, goes into the parentheses:
  // "inside the block of unit 7 (UnisonSynth, needs 1,208 more bytes)".
  bool Need(std::size_t offset, std::uint64_t count, const std::string& what, std::string_view tag = {}) {
    // Compares `count` with the room left instead of adding it to `offset`, so a huge count cannot
    // wrap around and pass. The first test keeps the subtraction from going below zero. A count of
    // 0 at the very end passes.
    if (offset <= bytes_.size() && count <= bytes_.size() - offset) return true;
    // With 100 bytes, offset 90 and count 20, the message says 10 more bytes are needed. The
    // error's offset is the module's end, not where the read began.
    const std::uint64_t missing = offset + count - bytes_.size();
    return Fail(bytes_.size(), "module ends at byte " + FormatCount(bytes_.size()) + " inside " + what + " (" +
                                   (tag.empty() ? std::string() : std::string(tag) + ", ") + "needs " +
                                   FormatCount(missing) + " more byte" + (missing == 1 ? "" : "s") + ")");
  }

  // Returns false in every case, so a reader can report and leave in one `return check.Fail(...)`.
  // A null `error_` drops the text but still fails the read.
  bool Fail(std::size_t offset, std::string message) {
    if (error_ != nullptr) {
      error_->offset = offset;
      error_->message = std::move(message);
    }
    return false;
  }

  // Does no check of its own: call Need for the range before reading through the pointer. A
  // pointer to the module's end is fine while nothing is read from it.
  const std::uint8_t* At(std::size_t offset) const { return bytes_.data() + offset; }

 private:
  std::span<const std::uint8_t> bytes_;
  ModuleError* error_;
};

// Shared by the header and the master track, so both obey one limit. Tempo 30 at 1 line per beat
// passes with a row of exactly 88,200 frames; tempo 29 fails. Both values come from bytes, so the
// product is at most 65,025 and fits an int.
bool CheckBeat(Checker& check, std::size_t offset, int tempo, int lines_per_beat, const std::string& where) {
  if (tempo < 1 || lines_per_beat < 1 || tempo * lines_per_beat < kMinBeatProduct) {
    return check.Fail(offset, where + " sets tempo " + std::to_string(tempo) + " and lines per beat " +
                                  std::to_string(lines_per_beat) +
                                  ": both must be at least 1 and their product at least " +
                                  std::to_string(kMinBeatProduct) + ", or a row would not fit " +
                                  FormatCount(kUnitBufferFrames) + " frames");
  }
  return true;
}

// Expects `block.offset`, `columns` and `row_count` to be set already, since the cells and the
// block size are worked out from them. Records vary in length, so `pos` steps over each one to
// find the next, and the cells begin where the last record ends.
bool ReadSampleBank(Checker& check, std::size_t offset, int unit, UnitBlock& block) {
  const std::string where = "the sample bank of " + UnitName(unit, block.type);
  const std::string unit_no = "unit " + std::to_string(unit);
  const std::string_view type_name = UnitType(block.type).class_name;
  if (!check.Need(offset, 1, "the sample bank of " + unit_no, type_name)) return false;
  const int count = *check.At(offset);
  // This limit must come before the loop: `seen` has only kMaxSlots entries and is indexed by
  // slots below `count`.
  if (count > kMaxSlots) {
    return check.Fail(offset, where + " at byte " + FormatCount(offset) + " holds " + std::to_string(count) +
                                  " samples; at most 10 fit the slots");
  }
  std::size_t pos = offset + 1;
  bool seen[kMaxSlots] = {};
  for (int r = 0; r < count; ++r) {
    const std::string record = "sample record " + std::to_string(r) + " of " + UnitName(unit, block.type);
    const std::string record_of = "sample record " + std::to_string(r) + " of " + unit_no;
    // The fixed part of a record is 1 slot byte, two 4-byte lengths and the 20-byte format block.
    // The compressed data follows and gets its own check once its length is known.
    if (!check.Need(pos, 29, record_of, type_name)) return false;
    const std::uint8_t* p = check.At(pos);
    SampleRecord s{
        pos, p[0], S32(p + 1), S32(p + 5), std::span<const std::uint8_t, kSourceFormatBytes>(p + 9, kSourceFormatBytes),
        {}};
    // The range test runs first, so `seen` is never indexed past its end. With `count` records,
    // each in range and none repeated, every slot from 0 to `count` - 1 is filled exactly once.
    if (s.slot >= count || seen[s.slot]) {
      return check.Fail(pos, record + " at byte " + FormatCount(pos) + " fills slot " + std::to_string(s.slot) +
                                 "; a bank of " + std::to_string(count) + " samples numbers them 0 to " +
                                 std::to_string(count - 1) + ", each once");
    }
    // Must precede the casts below, where a negative length would turn into an enormous unsigned
    // one. The reported offset points at the bad field: 1 byte into the record for the compressed
    // length, 5 for the decoded size.
    if (s.compressed_length < 0 || s.decoded_size < 0) {
      return check.Fail(pos + (s.compressed_length < 0 ? 1 : 5),
                        record + " at byte " + FormatCount(pos) + " has a negative " +
                            (s.compressed_length < 0 ? "compressed length" : "decoded size"));
    }
    seen[s.slot] = true;
    if (!check.Need(pos + 29, static_cast<std::uint64_t>(s.compressed_length), record_of, type_name)) return false;
    s.data = std::span<const std::uint8_t>(p + 29, static_cast<std::size_t>(s.compressed_length));
    block.samples.push_back(s);
    pos += 29 + static_cast<std::size_t>(s.compressed_length);
  }
  // An empty bank leaves `pos` just past the count byte, so the cells start there.
  block.cells = check.At(pos);
  const std::uint64_t cells = static_cast<std::uint64_t>(block.columns) * block.row_count;
  if (!check.Need(pos, cells, "the cells of " + unit_no, type_name)) return false;
  // Measured from the block's start, so it covers header, bank and cells. One record of 1,000 data
  // bytes with 4 columns of 16 rows gives 7 + 1 + 29 + 1,000 + 64 = 1,101.
  block.size = pos + cells - block.offset;
  return true;
}

}  // namespace

// Integer division drops the fraction: tempo 120 at 4 lines per beat gives 2,646,000 / 480 = 5,512
// frames. The product must not be 0, which CheckBeat ensures for a module that was read.
int RowLengthFor(int tempo, int lines_per_beat) { return kFramesPerMinute / (tempo * lines_per_beat); }

std::string FormatCount(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Inserts from the right, so the positions still to come do not shift: 1234567 becomes 1234,567
  // and then 1,234,567. Stopping at 0 avoids a leading comma on 3 or 6 digits.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

namespace {

// The header: tempo, lines per beat, song length and unit count.
bool ReadHeader(Checker& check, SongModule& m) {
  if (!check.Need(0, kHeaderBytes, "the header")) return false;
  const std::uint8_t* h = m.bytes.data();
  // A wrong magic only adds a warning; the checks that follow decide whether the module is
  // accepted.
  if (!(h[0] == 'Q' && h[1] == 'E' && h[2] == 'K' && h[3] == 0)) {
    m.warnings.push_back("does not start with the module magic \"QEK\"; reading it anyway");
  }
  m.tempo = h[4];
  m.lines_per_beat = h[5];
  m.song_length = S32(h + 6);
  m.unit_count = h[10];
  if (!CheckBeat(check, 4, m.tempo, m.lines_per_beat, "the header at byte 4")) return false;
  if (m.unit_count < 1) return check.Fail(10, "unit count at byte 10 is 0; a module needs at least unit 0, the mix");
  return true;
}

// The unit types and the render order, each entry naming a unit there is.
bool ReadUnitList(Checker& check, SongModule& m) {
  const int n = m.unit_count;
  // The extra byte is the route count, which ReadRoutes then reads without a check of its own.
  if (!check.Need(kHeaderBytes, 2 * static_cast<std::size_t>(n) + 1, "the unit list and render order")) return false;
  m.unit_types = m.bytes.subspan(kHeaderBytes, static_cast<std::size_t>(n));
  m.render_order = m.bytes.subspan(kHeaderBytes + n, static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    // For 3 units, order entry 1 lies at byte 11 + 3 + 1 = 15, and a value of 3 or more there is
    // refused.
    if (m.render_order[k] >= n) {
      return check.Fail(kHeaderBytes + n + k, "render order entry " + std::to_string(k) + " at byte " +
                                                  FormatCount(kHeaderBytes + n + k) + " names unit " +
                                                  std::to_string(m.render_order[k]) + ", but the module has " +
                                                  std::to_string(n) + " units");
    }
  }
  return true;
}

// The routes, each between units there are; `*end` is the byte after them.
bool ReadRoutes(Checker& check, SongModule& m, std::size_t* end) {
  const int n = m.unit_count;
  const std::size_t route_count_at = kHeaderBytes + 2 * static_cast<std::size_t>(n);
  const int route_count = m.bytes[route_count_at];
  if (!check.Need(route_count_at + 1, 3 * static_cast<std::size_t>(route_count), "the route list")) return false;
  for (int r = 0; r < route_count; ++r) {
    const std::size_t at = route_count_at + 1 + 3 * static_cast<std::size_t>(r);
    const Route route{m.bytes[at], m.bytes[at + 1], m.bytes[at + 2]};
    // When both ends are out of range, the source is the one reported.
    if (route.source >= n || route.destination >= n) {
      const bool bad_source = route.source >= n;
      return check.Fail(at + (bad_source ? 0 : 1), "route " + std::to_string(r) + " at byte " + FormatCount(at) +
                                                       " has " + (bad_source ? "source " : "destination ") +
                                                       std::to_string(bad_source ? route.source : route.destination) +
                                                       ", but the module has " + std::to_string(n) + " units");
    }
    m.routes.push_back(route);
  }
  *end = route_count_at + 1 + 3 * static_cast<std::size_t>(route_count);
  return true;
}

// The master track's block at `pos`: its row count and three cells a row.
bool ReadMasterBlock(Checker& check, SongModule& m, std::size_t pos, int k, UnitBlock& block) {
  const std::string block_of = "the block of unit " + std::to_string(k);
  const std::string_view type_name = UnitType(block.type).class_name;
  if (!check.Need(pos, 2, block_of, type_name)) return false;
  const int rows = U16(check.At(pos));
  if (!check.Need(pos + 2, 3 * static_cast<std::uint64_t>(rows), block_of, type_name)) return false;
  // The columns lie one after another, `rows` bytes each: volume, lines per beat, tempo. A later
  // master block replaces this view.
  m.master = {pos, rows, check.At(pos + 2), check.At(pos + 2 + rows), check.At(pos + 2 + 2 * rows)};
  block.size = 2 + 3 * static_cast<std::size_t>(rows);
  return true;
}

// A unit's block at `pos`: its 7-byte header, a sample bank where its type
// has one, and its cells.
bool ReadUnitBlock(Checker& check, std::size_t pos, int k, UnitBlock& block) {
  const UnitTypeInfo& info = UnitType(block.type);
  const std::string block_of = "the block of unit " + std::to_string(k);
  if (!check.Need(pos, 7, block_of, info.class_name)) return false;
  const std::uint8_t* p = check.At(pos);
  block.first_active = U16(p);
  block.last_active = U16(p + 2);
  block.row_count = U16(p + 4);
  block.voices = p[6];
  block.after_header = p + 7;
  // A negative limit means the type has none, so any voice byte is accepted.
  if (info.max_voices >= 0 && block.voices > info.max_voices) {
    return check.Fail(pos + 6, UnitName(k, block.type) + " at byte " + FormatCount(pos) + " has " +
                                   std::to_string(block.voices) + " voices; at most " +
                                   std::to_string(info.max_voices) + " note columns are possible");
  }
  // Needs the voice count just read, and must be set before ReadSampleBank, which uses it to size
  // the cells.
  block.columns = ColumnCount(block.type, block.voices);
  if (info.traits.sample_bank) return ReadSampleBank(check, pos + 7, k, block);
  block.cells = block.after_header;
  const std::uint64_t cells = static_cast<std::uint64_t>(block.columns) * block.row_count;
  if (!check.Need(pos + 7, cells, block_of, info.class_name)) return false;
  block.size = 7 + cells;
  return true;
}

// Every unit's block in unit order from `pos`; types without a class have
// none.
bool ReadBlocks(Checker& check, SongModule& m, std::size_t pos) {
  m.units.resize(static_cast<std::size_t>(m.unit_count));
  for (int k = 0; k < m.unit_count; ++k) {
    UnitBlock& block = m.units[static_cast<std::size_t>(k)];
    block.type = m.unit_types[k];
    block.offset = pos;
    const UnitKind kind = UnitType(block.type).kind;
    // `pos` stays put, so the next unit's block starts at this same offset. The entry still
    // exists, which keeps `units` indexable by unit number.
    if (kind == UnitKind::kNone) continue;
    const bool read =
        kind == UnitKind::kMasterTrack ? ReadMasterBlock(check, m, pos, k, block) : ReadUnitBlock(check, pos, k, block);
    if (!read) return false;
    pos += block.size;
  }
  m.end = pos;
  return true;
}

// The master track may change tempo and lines per beat row by row; every row
// it starts must still fit a unit buffer.
bool CheckMasterBeats(Checker& check, const SongModule& m) {
  MasterCursor beat(m);
  for (int r = 0; r < m.master.rows; ++r) {
    // A row that sets neither value keeps a beat that has already passed, from the header or an
    // earlier row.
    if (!beat.Next()) continue;
    // Skips the row count and two columns: with the block at byte 50 and 4 rows, row 1's tempo
    // cell is 50 + 2 + 8 + 1 = 61. The same place is reported when only the lines per beat
    // changed.
    const std::size_t at = m.master.offset + 2 + 2 * static_cast<std::size_t>(m.master.rows) + r;
    if (!CheckBeat(check, at, beat.tempo(), beat.lines_per_beat(),
                   "master track row " + std::to_string(r) + " (tempo cell at byte " + FormatCount(at) + ")")) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<SongModule> ReadModule(std::span<const std::uint8_t> bytes, ModuleError* error) {
  Checker check(bytes, error);
  SongModule m;
  m.bytes = bytes;
  std::size_t blocks_at = 0;
  // The order matters: each reader relies on counts and ranges checked by the ones before it, and
  // `||` stops at the first failure. The beats come last because they need the master track found
  // among the blocks.
  if (!ReadHeader(check, m) || !ReadUnitList(check, m) || !ReadRoutes(check, m, &blocks_at) ||
      !ReadBlocks(check, m, blocks_at) || !CheckMasterBeats(check, m)) {
    return std::nullopt;
  }
  if (m.end < bytes.size()) {
    const std::size_t extra = bytes.size() - m.end;
    m.warnings.push_back(FormatCount(extra) + (extra == 1 ? " byte" : " bytes") + " after the last block (from byte " +
                         FormatCount(m.end) + ") are ignored");
  }
  return m;
}

// Copies the track's pointers, not its cells, so the cursor needs the module's bytes to stay alive
// but not the SongModule itself.
MasterCursor::MasterCursor(const SongModule& module)
    : track_(module.master), tempo_(module.tempo), lines_per_beat_(module.lines_per_beat) {}

bool MasterCursor::Next() {
  if (done()) return false;
  const std::uint8_t volume = track_.volume[row_];
  const std::uint8_t lines_per_beat = track_.lines_per_beat[row_];
  const std::uint8_t tempo = track_.tempo[row_];
  ++row_;
  if (volume != kNoChange) volume_ = volume;
  if (lines_per_beat != kNoChange) lines_per_beat_ = lines_per_beat;
  if (tempo != kNoChange) tempo_ = tempo;
  // Reports that a cell was present, not that the value differs: setting the same tempo again
  // still gives true. A volume change alone gives false.
  return lines_per_beat != kNoChange || tempo != kNoChange;
}

namespace {

// Frames of the song's rows and the cursor after them: the master track's rows
// that the song reaches, then the rest at the last row length.
struct SongWalk {
  std::int64_t frames = 0;
  MasterCursor cursor;
};

// Takes each row before adding its length, so a tempo change counts from its own row. At 4 lines
// per beat and tempo 120, with 4 master rows of which row 2 sets tempo 60, a 10-row song has 2 ×
// 5,512 + 2 × 11,025 + 6 × 11,025 = 99,224 frames.
SongWalk WalkSong(const SongModule& module) {
  SongWalk walk{0, MasterCursor(module)};
  const std::int64_t rows = module.song_length;
  // A negative song length makes this negative too, so neither the loop nor the remainder below
  // adds frames.
  const std::int64_t master_rows = std::min<std::int64_t>(rows, module.master.rows);
  for (std::int64_t p = 0; p < master_rows; ++p) {
    walk.cursor.Next();
    walk.frames += walk.cursor.RowLength();
  }
  if (rows > master_rows) walk.frames += (rows - master_rows) * walk.cursor.RowLength();
  return walk;
}

}  // namespace

std::int64_t TotalFrames(const SongModule& module) { return WalkSong(module).frames; }

// For a song length of 0 or less no master row is taken, so this is the header's row length.
int FinalRowLength(const SongModule& module) { return WalkSong(module).cursor.RowLength(); }

}  // namespace qel
