// The player: worker, ring, audio callback and the status and key loop.
#include "app/player.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/play_rows.h"
#include "app/printable.h"
#include "app/render_part.h"
#include "app/renderer.h"
#include "app/song_position.h"
#include "app/song_source.h"
#include "app/spsc_ring.h"
#include "app/status_line.h"
#include "dsp/exact_math.h"
#include "dsp/noise_table.h"
#include "dsp/random_source.h"
#include "engine/unit_types.h"
#include "platform/audio_device.h"
#include "platform/audio_output.h"
#include "platform/file_watch.h"
#include "platform/terminal.h"
#include "song/song_columns.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitIo = 1;
constexpr int kExitBadInput = 2;

constexpr int kChunkFrames = 512;
// 128 chunks: 1.49 s rendered ahead of the playhead.
constexpr std::size_t kRingChunks = 128;
// 23 ms per callback: short enough for keys and edits to be heard at once,
// long enough for every back end to keep up.
constexpr int kDeviceBufferFrames = 1024;
constexpr auto kFrameInterval = std::chrono::milliseconds(50);
constexpr auto kWorkerNap = std::chrono::milliseconds(2);
constexpr auto kLiveNap = std::chrono::microseconds(500);
// Editors write a file in more than one step; the song reloads once it has
// been left alone this long.
constexpr auto kWatchSettle = std::chrono::milliseconds(30);
// The device asks for no sound this long while playing: it has stopped.
constexpr auto kStallLimit = std::chrono::seconds(3);
// After the last callback, what the device still holds is heard.
constexpr auto kDrainTime = std::chrono::milliseconds(150);
// 10 ms: long enough that a switch from one version of the song to the next
// makes no click, short enough to stay within the row it starts.
constexpr int kCrossfadeFrames = 441;
// A switch is offered only for a row whose first frame lies at least this
// far after the playhead: two device buffers, so the callback meets the
// offer before the row.
constexpr std::int64_t kSwitchMarginFrames = 2 * kDeviceBufferFrames;
// While the next version renders unheard, the one playing is kept at least
// 32 chunks (0.37 s) ahead of the device.
constexpr std::size_t kLowWaterChunks = 32;
// The notes typed on the computer keyboard sound through an engine of their
// own, rendered in blocks of 2.9 ms and kept one device buffer and one block
// ahead of the device: enough for each callback, and a key is heard after
// at most that (26 ms) and the device buffer.
constexpr int kLiveFrames = 128;
constexpr std::size_t kLiveBlocksAhead = kDeviceBufferFrames / kLiveFrames + 1;
constexpr std::size_t kLiveRingBlocks = 16;
// A typed note is released after 0.4 s: a terminal reports no key going up.
constexpr int kKeyNoteFrames = 17640;
// After a reload of the live engine the old one's release and echoes ring on
// under the new one, fading out over 0.5 s.
constexpr int kLiveTailFrames = 22050;

// A stretch of one row's sound with what the status line shows for it.
struct PlayChunk {
  std::uint32_t session = 0;     // the run of chunks it belongs to (Lane::session)
  std::uint32_t generation = 0;  // the command it was rendered for
  bool last = false;             // ends the song
  bool row_start = false;        // begins with the row's first frame
  int frames = 0;
  std::int64_t row = 0;
  std::int64_t song_frame = 0;  // of the chunk's first frame, from row 0
  float level = 0.0f;           // the row's peak, as a fraction of full scale
  std::array<std::uint64_t, 4> sounding{};
  std::array<std::uint8_t, 4 * kChunkFrames> bytes{};
};

// What to play: sent by the program's thread, taken by the worker.
struct Command {
  std::shared_ptr<const LoadedSong> song;
  std::int64_t start_row = 0;
  std::int64_t end_row = 0;  // the first row not played
  bool loop = false;
  int threads = 1;
  // Take over from the version playing at its next bar line, once rendered
  // up to there, rather than start at start_row at once (start_row is then
  // where it starts when there is no bar line to switch at).
  bool gapless = false;
  // What the switch waits for: a bar line, a beat or any row.
  enum class Boundary { kBar, kBeat, kRow } boundary = Boundary::kBar;
};

// Rows from one switch point to the next in `module`.
std::int64_t RowsBetweenSwitches(const SongModule& module, Command::Boundary boundary) {
  switch (boundary) {
    case Command::Boundary::kBar:
      return RowsPerBar(module);
    case Command::Boundary::kBeat:
      return std::max(1, static_cast<int>(module.lines_per_beat));
    case Command::Boundary::kRow:
      return 1;
  }
  return 1;
}

// One of the two rings the callback plays from. The worker fills one with
// the version playing and, while a new version takes over, the other with
// that one.
struct Lane {
  SpscRing<PlayChunk> ring{kRingChunks};
  // The run of chunks the worker writes into the ring (0: none); the callback
  // drops chunks of any other.
  std::atomic<std::uint32_t> session{0};
};

// The worker's offer to switch to the other lane, which the callback answers
// at the first frame of the offered row, or misses once that has gone by.
// The offer is taken back or answered exactly once: both sides clear
// `session` with a compare-and-swap.
struct SwitchOffer {
  std::atomic<std::uint32_t> session{0};  // the other lane's run to switch to; 0: no offer
  std::atomic<std::int64_t> row{0};       // the row of the lane playing that it begins at
  std::atomic<std::uint32_t> taken{0};    // the last session switched to
  std::atomic<std::uint32_t> missed{0};   // the last session offered too late
};

// Where the callback is, for the status line. Each field is atomic on its
// own, so a reader may pair fields of two neighbouring chunks: only the
// display sees them.
struct Playhead {
  std::atomic<std::uint32_t> generation{0};  // of the last chunk played; 0 before any
  std::atomic<std::int64_t> row{0};
  std::atomic<std::int64_t> frame{0};
  std::atomic<float> level{0.0f};
  std::array<std::atomic<std::uint64_t>, 4> sounding{};
  std::atomic<std::uint32_t> finished{0};  // the generation whose last chunk has been played
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> underruns{0};
  // The last switch taken: the row the new version took over at, and the
  // command it was rendered for.
  std::atomic<std::int64_t> switched_row{0};
  std::atomic<std::uint32_t> switched_generation{0};
};

// The callback touches nothing else, so it never waits on a lock.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
              std::atomic<std::int64_t>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// A note typed on the computer keyboard, for the live engine.
struct KeyNote {
  std::uint8_t note = 0;  // a NoteByte
};

// A block of the live engine's sound.
struct LiveBlock {
  std::uint32_t session = 0;  // the live engine it came from
  int frames = 0;
  std::array<std::uint8_t, 4 * kLiveFrames> bytes{};
};

// What the live engine plays: sent by the program's thread under
// command_mutex, taken by the worker when `generation` moves.
struct LiveCommand {
  std::shared_ptr<const LoadedSong> song;  // null: no live engine
  int unit = 0;                            // the unit the notes go to
  bool repeat = false;                     // --audition: the notes typed, again and again
  int repeat_frames = 0;                   // from one repeated note to the next
};

struct Shared {
  std::array<Lane, 2> lanes;
  SpscRing<KeyNote> key_notes{64};
  SpscRing<LiveBlock> live{kLiveRingBlocks};
  std::atomic<std::uint32_t> live_session{0};  // the live engine playing; the callback drops other blocks
  std::atomic<std::uint32_t> live_generation{0};
  LiveCommand live_command;  // under command_mutex
  // The song is paused: the callback plays none of it, only the live engine.
  std::atomic<bool> paused{false};
  SwitchOffer offer;
  // Bumped for every command.
  std::atomic<std::uint32_t> generation{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> worker_idle{false};  // the version playing is rendered to its end
  Playhead playhead;
  std::mutex command_mutex;  // between the program's thread and the worker only
  Command command;
  // The engine's load-time notes for each new song, for the program's thread
  // to print; under command_mutex.
  std::vector<std::string> engine_warnings;
};

// Marks the units whose buffer reaches −90 dBFS (at the master volume) in a row.
class SoundingUnits : public UnitWatcher {
 public:
  void UnitRendered(int unit, const StereoFrame* buffer, int frames) override {
    if (unit == 0 || engine == nullptr) return;
    float peak = 0.0f;
    for (int f = 0; f < frames; ++f) peak = std::max({peak, std::fabs(buffer[f].left), std::fabs(buffer[f].right)});
    if (static_cast<double>(MasterVolume(*engine)) * static_cast<double>(peak) * 127.0 >= QuietLevel()) {
      sounding.set(static_cast<std::size_t>(unit));
    }
  }
  const SongEngine* engine = nullptr;
  std::bitset<256> sounding;
};

std::int16_t SampleAt(const std::uint8_t* bytes) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

// Adds `samples` 16-bit samples of `from` into `into`, clipped to full scale.
void AddSamples(std::uint8_t* into, const std::uint8_t* from, int samples) {
  for (int i = 0; i < samples; ++i) {
    const int value = std::clamp(SampleAt(into + 2 * i) + SampleAt(from + 2 * i), -32768, 32767);
    into[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
    into[2 * i + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  }
}

// The audio callback's side: plays the chunks of the lane playing in order,
// silence when there are none, and at a switch fades from the old lane into
// the other.
class RingSource : public AudioSource {
 public:
  explicit RingSource(Shared& shared) : s_(shared) {
    // Equal power: the two gains' squares sum to 1 at every frame, so a held
    // sound keeps its loudness through the fade.
    constexpr double kQuarterTurn = 1.5707963267948966;
    for (int f = 0; f < kCrossfadeFrames; ++f) {
      const double angle = (f + 0.5) / kCrossfadeFrames * kQuarterTurn;
      fade_in_[static_cast<std::size_t>(f)] = Sin(angle);
      fade_out_[static_cast<std::size_t>(f)] = Cos(angle);
    }
  }

  void Fill(std::uint8_t* out, int frames) override {
    if (s_.paused.load(std::memory_order_acquire)) {
      std::memset(out, 0, static_cast<std::size_t>(frames) * 4);
    } else {
      FillSong(out, frames);
    }
    MixLive(out, frames);
    s_.playhead.callbacks.fetch_add(1, std::memory_order_release);
  }

 private:
  void FillSong(std::uint8_t* out, int frames) {
    Playhead& head = s_.playhead;
    if (fade_left_ == 0) DropStale(1 - lane_);
    while (frames > 0) {
      const PlayChunk* chunk = Oldest(lane_, s_.lanes[static_cast<std::size_t>(lane_)].session.load());
      if (chunk != nullptr && Offset() == 0 && fade_left_ == 0 && AnswerOffer(*chunk)) continue;
      if (chunk == nullptr) {
        if (heard_session_ != 0 &&
            heard_session_ == s_.lanes[static_cast<std::size_t>(lane_)].session.load(std::memory_order_relaxed) &&
            !heard_last_) {
          head.underruns.fetch_add(1, std::memory_order_relaxed);
        }
        std::memset(out, 0, static_cast<std::size_t>(frames) * 4);
        break;
      }
      int n = std::min(frames, chunk->frames - Offset());
      if (fade_left_ > 0) n = std::min(n, fade_left_);
      std::memcpy(out, chunk->bytes.data() + static_cast<std::size_t>(Offset()) * 4, static_cast<std::size_t>(n) * 4);
      if (fade_left_ > 0) FadeIn(out, n);
      heard_session_ = chunk->session;
      heard_last_ = false;
      head.row.store(chunk->row, std::memory_order_relaxed);
      head.frame.store(chunk->song_frame + Offset(), std::memory_order_relaxed);
      head.level.store(chunk->level, std::memory_order_relaxed);
      for (std::size_t i = 0; i < 4; ++i) head.sounding[i].store(chunk->sounding[i], std::memory_order_relaxed);
      head.generation.store(chunk->generation, std::memory_order_release);
      out += static_cast<std::size_t>(n) * 4;
      frames -= n;
      Offset() += n;
      if (Offset() == chunk->frames) {
        if (chunk->last) {
          heard_last_ = true;
          head.finished.store(chunk->generation, std::memory_order_release);
        }
        s_.lanes[static_cast<std::size_t>(lane_)].ring.EndRead();
        Offset() = 0;
      }
    }
  }

  // Adds the live engine's sound, as far as it is there, to `out`.
  void MixLive(std::uint8_t* out, int frames) {
    const std::uint32_t session = s_.live_session.load(std::memory_order_acquire);
    while (frames > 0) {
      const LiveBlock* block = s_.live.BeginRead();
      if (block == nullptr) return;
      if (block->session != session) {
        s_.live.EndRead();
        live_offset_ = 0;
        continue;
      }
      const int n = std::min(frames, block->frames - live_offset_);
      AddSamples(out, block->bytes.data() + static_cast<std::size_t>(live_offset_) * 4, 2 * n);
      out += static_cast<std::size_t>(n) * 4;
      frames -= n;
      live_offset_ += n;
      if (live_offset_ == block->frames) {
        s_.live.EndRead();
        live_offset_ = 0;
      }
    }
  }

  int& Offset() { return offset_[static_cast<std::size_t>(lane_)]; }

  // The lane's oldest chunk of `session`, past any chunks of other runs.
  const PlayChunk* Oldest(int lane, std::uint32_t session) {
    Lane& l = s_.lanes[static_cast<std::size_t>(lane)];
    for (;;) {
      const PlayChunk* chunk = l.ring.BeginRead();
      if (chunk == nullptr || chunk->session == session) return chunk;
      l.ring.EndRead();
      offset_[static_cast<std::size_t>(lane)] = 0;
    }
  }

  // Empties the idle lane of chunks no longer wanted, so the worker can fill
  // it with the next version.
  void DropStale(int lane) { Oldest(lane, s_.lanes[static_cast<std::size_t>(lane)].session.load()); }

  // At a chunk's first frame: switches to the other lane when the chunk
  // begins the offered row, and tells the worker the offer was missed once
  // the playhead has gone past that row's first frame.
  bool AnswerOffer(const PlayChunk& chunk) {
    std::uint32_t offered = s_.offer.session.load(std::memory_order_acquire);
    if (offered == 0) return false;
    const std::int64_t row = s_.offer.row.load(std::memory_order_relaxed);
    const bool here = chunk.row == row && chunk.row_start;
    if (!here && chunk.row < row) return false;
    if (!s_.offer.session.compare_exchange_strong(offered, 0, std::memory_order_acq_rel)) return false;
    if (!here) {
      s_.offer.missed.store(offered, std::memory_order_release);
      return false;
    }
    fading_lane_ = lane_;
    fading_session_ = chunk.session;
    fade_left_ = kCrossfadeFrames;
    lane_ = 1 - lane_;
    if (const PlayChunk* first = Oldest(lane_, offered); first != nullptr) {
      s_.playhead.switched_row.store(row, std::memory_order_relaxed);
      s_.playhead.switched_generation.store(first->generation, std::memory_order_release);
    }
    s_.offer.taken.store(offered, std::memory_order_release);
    return true;
  }

  // Mixes the old lane's next `frames` frames, fading out, into `out`, which
  // holds the new lane's, fading in; the old lane is dropped once the fade
  // is over.
  void FadeIn(std::uint8_t* out, int frames) {
    Lane& old = s_.lanes[static_cast<std::size_t>(fading_lane_)];
    int& offset = offset_[static_cast<std::size_t>(fading_lane_)];
    for (int f = 0; f < frames; ++f) {
      const PlayChunk* chunk = Oldest(fading_lane_, fading_session_);
      const std::size_t at = static_cast<std::size_t>(kCrossfadeFrames - fade_left_);
      for (int c = 0; c < 2; ++c) {
        std::uint8_t* sample = out + static_cast<std::size_t>(f) * 4 + static_cast<std::size_t>(c) * 2;
        const double from =
            chunk == nullptr ? 0.0 : SampleAt(chunk->bytes.data() + static_cast<std::size_t>(offset) * 4 + c * 2);
        const double mixed = from * fade_out_[at] + SampleAt(sample) * fade_in_[at];
        const long value = std::clamp(std::lrint(mixed), -32768L, 32767L);
        sample[0] = static_cast<std::uint8_t>(value & 0xFF);
        sample[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
      }
      --fade_left_;
      if (chunk != nullptr && ++offset == chunk->frames) {
        old.ring.EndRead();
        offset = 0;
      }
    }
    if (fade_left_ > 0) return;
    while (Oldest(fading_lane_, fading_session_) != nullptr) {
      old.ring.EndRead();
      offset = 0;
    }
  }

  Shared& s_;
  int lane_ = 0;                     // the lane playing
  std::array<int, 2> offset_{};      // frames of each lane's oldest chunk already played
  std::uint32_t heard_session_ = 0;  // of the last chunk played
  bool heard_last_ = false;          // that chunk ended the song
  // The fade from the old lane at a switch.
  int fading_lane_ = 0;
  std::uint32_t fading_session_ = 0;
  int fade_left_ = 0;  // frames
  std::array<float, kCrossfadeFrames> fade_in_{};
  std::array<float, kCrossfadeFrames> fade_out_{};
  int live_offset_ = 0;  // frames of the oldest live block already played
};

// The shared generators' state between one engine's calls: a worker that
// renders several engines in turns keeps each one's draws apart, so each
// draws what it would alone.
struct Draws {
  std::uint32_t random_state = 1;
  int noise_cursor = 0;
};

void Resume(const Draws& d) {
  SetRandomSourceState(d.random_state);
  SetNoiseCursor(d.noise_cursor);
}

void Suspend(Draws& d) {
  d.random_state = RandomSourceState();
  d.noise_cursor = NoiseCursor();
}

// The picked unit alone, for the notes typed on the computer keyboard: an
// engine of the song with every other instrument silent (as --solo makes
// it), the cells of row 0 applied (the unit's settings) and no row after,
// rendered in short blocks. Each note takes the next of the unit's voices
// and is released after kKeyNoteFrames.
class LiveEngine {
 public:
  LiveEngine() : mix_(kLiveFrames) {}

  // A fresh engine for `command`; the shared tables are built again from the
  // random source's start, as for every engine, so they stay the same.
  void Start(const LiveCommand& command, AudioDevice& device) {
    command_ = command;
    RestartRandomSource();
    engine_ = std::make_unique<SongEngine>();
    StartEngine(*engine_, device, command.song->module);
    const auto unit = static_cast<std::size_t>(command.unit);
    for (std::size_t u = 0; u < engine_->first_active_rows.size(); ++u) {
      engine_->first_active_rows[u] = u == unit ? 0 : 1;
      engine_->last_active_rows[u] = u == unit ? std::numeric_limits<std::uint32_t>::max() : 0;
    }
    StartRow(*engine_);
    const UnitBlock& block = command.song->module.units[unit];
    type_ = block.type;
    voices_ = std::min(NoteVoices(type_, block.voices), static_cast<int>(release_in_.size()));
    voice_count_ = block.voices;
    // Row 0's own notes are not the keyboard's.
    for (int v = 0; v < voices_; ++v) Apply(v, kNoteOff);
    release_in_.fill(0);
    next_voice_ = 0;
    repeat_in_ = 0;
    repeated_ = 0;
    typed_count_ = 0;
    fade_left_ = 0;
    Suspend(draws_);
  }

  bool running() const { return engine_ != nullptr; }
  bool takes_notes() const { return voices_ > 0; }

  // Plays `note` at the start of the next block; with repeat, it joins the
  // notes played again and again.
  void Play(std::uint8_t note) {
    if (!running() || voices_ == 0 || note == 0) return;
    if (command_.repeat) {
      if (typed_count_ == typed_.size()) typed_count_ = 0;
      typed_[typed_count_++] = note;
    }
    Resume(draws_);
    Sound(note);
    Suspend(draws_);
  }

  // Lets the notes go and fades the engine out over kLiveTailFrames: the old
  // version of a reloaded one.
  void FadeOut() {
    Resume(draws_);
    for (int v = 0; v < voices_; ++v) Apply(v, kNoteOff);
    Suspend(draws_);
    fade_left_ = kLiveTailFrames;
    command_.repeat = false;
  }
  bool fading() const { return fade_left_ > 0; }
  void End() { engine_.reset(); }

  // Renders the next block, encoded, into `out` (kLiveFrames frames).
  void Render(std::uint8_t* out) {
    Resume(draws_);
    if (command_.repeat && repeat_in_ <= 0) {
      Sound(typed_count_ == 0 ? kRepeatedNote : typed_[repeated_++ % typed_count_]);
      repeat_in_ = command_.repeat_frames;
    }
    repeat_in_ -= kLiveFrames;
    for (int v = 0; v < voices_; ++v) {
      int& left = release_in_[static_cast<std::size_t>(v)];
      if (left > 0 && (left -= kLiveFrames) <= 0) Apply(v, kNoteOff);
    }
    RenderRow(*engine_, mix_.data(), kLiveFrames);
    Suspend(draws_);
    if (fade_left_ > 0) {
      for (int f = 0; f < kLiveFrames; ++f) {
        const float gain = static_cast<float>(std::max(fade_left_ - f, 0)) / kLiveTailFrames;
        mix_[static_cast<std::size_t>(f)].left *= gain;
        mix_[static_cast<std::size_t>(f)].right *= gain;
      }
      fade_left_ = std::max(fade_left_ - kLiveFrames, 0);
      if (fade_left_ == 0) End();
    }
    EncodeRow(SampleFormat::kPcm16, engine_ != nullptr ? MasterVolume(*engine_) : volume_, mix_.data(), kLiveFrames,
              out, nullptr, 0);
    if (engine_ != nullptr) volume_ = MasterVolume(*engine_);
  }

 private:
  // C-4: what --audition repeats until notes are typed.
  static constexpr std::uint8_t kRepeatedNote = 0x41;

  void Sound(std::uint8_t note) {
    const int v = next_voice_;
    next_voice_ = (next_voice_ + 1) % voices_;
    Apply(v, note);
    release_in_[static_cast<std::size_t>(v)] = kKeyNoteFrames;
  }

  void Apply(int voice, std::uint8_t note) {
    std::array<std::uint8_t, kMostCells> row{};
    NoteRow(type_, voice_count_, voice, note, row.data());
    Unit* unit = engine_->units[static_cast<std::size_t>(command_.unit)].get();
    if (unit != nullptr) unit->ApplyRow(row.data());
  }

  LiveCommand command_;
  std::unique_ptr<SongEngine> engine_;
  Draws draws_;
  std::vector<StereoFrame> mix_;
  std::uint8_t type_ = 0;
  int voice_count_ = 0;  // the unit's voices in its block
  int voices_ = 0;       // those that take notes
  int next_voice_ = 0;
  std::array<int, 16> release_in_{};  // frames until each voice's note is released; 0: none
  std::uint8_t volume_ = 0;           // the master volume, kept for the fade's last block
  int fade_left_ = 0;                 // frames of the fade-out; 0 while not fading
  // --audition's notes, played one after another every repeat_frames.
  std::array<std::uint8_t, 8> typed_{};
  std::size_t typed_count_ = 0;
  std::size_t repeated_ = 0;
  int repeat_in_ = 0;
};

// One version of the song as the worker renders it: its engine, where the
// shared generators stood after its last row, and the row going into a lane.
struct Version {
  Command command;
  std::uint32_t generation = 0;
  std::uint32_t session = 0;
  std::unique_ptr<SongEngine> engine;
  bool ready = false;           // rendered unheard up to its start row
  bool ended = false;           // its last chunk is in the lane
  Draws draws;                  // the shared generators between this engine's rows
  std::int64_t song_frame = 0;  // frames rendered since row 0
  // The row going into the lane.
  std::int64_t row = 0;
  std::int64_t row_song_frame = 0;
  int row_frames = 0;
  int pushed = 0;
  float row_level = 0.0f;
  bool last_row = false;
  std::bitset<256> sounding;
  std::vector<std::uint8_t> bytes;  // the row, encoded
};

// Renders the song playing ahead of the playhead into its lane; after a
// gapless command, renders the new version unheard up to the bar line where
// it takes over, then into the other lane, and offers the callback the
// switch.
class Worker {
 public:
  explicit Worker(Shared& shared) : s_(shared), mix_(kUnitBufferFrames) {}

  void Run() {
    while (!s_.stop.load(std::memory_order_relaxed)) {
      ServeLive();
      if (s_.generation.load(std::memory_order_acquire) != generation_) {
        TakeCommand();
        continue;
      }
      if (offered_ && Answered()) continue;
      // Short naps while the live engine plays: its ring holds only a few
      // blocks.
      if (!Step()) std::this_thread::sleep_for(live_.running() ? kLiveNap : kWorkerNap);
    }
  }

 private:
  static std::uint64_t Word(const std::bitset<256>& bits, std::size_t i) {
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < 64; ++b) word |= static_cast<std::uint64_t>(bits[i * 64 + b]) << b;
    return word;
  }

  // Takes a new live command, the notes typed, and keeps the live ring
  // kLiveBlocksAhead blocks ahead of the device.
  void ServeLive() {
    if (s_.live_generation.load(std::memory_order_acquire) != live_generation_) {
      LiveCommand command;
      {
        std::lock_guard<std::mutex> lock(s_.command_mutex);
        live_generation_ = s_.live_generation.load(std::memory_order_relaxed);
        command = s_.live_command;
      }
      if (live_.running()) {
        std::swap(live_, tail_);
        tail_.FadeOut();
      }
      live_.End();
      if (command.song != nullptr) live_.Start(command, device_);
      if (!tail_.running()) s_.live_session.store(live_generation_, std::memory_order_release);
      live_session_ = s_.live_session.load(std::memory_order_relaxed);
    }
    while (const KeyNote* key = s_.key_notes.BeginRead()) {
      live_.Play(key->note);
      s_.key_notes.EndRead();
    }
    while ((live_.running() || tail_.running()) && s_.live.Size() < kLiveBlocksAhead) {
      LiveBlock* block = s_.live.BeginWrite();
      if (block == nullptr) break;
      block->session = live_session_;
      block->frames = kLiveFrames;
      if (live_.running()) {
        live_.Render(block->bytes.data());
      } else {
        block->bytes.fill(0);
      }
      if (tail_.running()) {
        tail_.Render(tail_bytes_.data());
        AddSamples(block->bytes.data(), tail_bytes_.data(), 2 * kLiveFrames);
      }
      s_.live.EndWrite();
    }
  }

  Lane& Playing() { return s_.lanes[static_cast<std::size_t>(lane_)]; }
  Lane& Idle() { return s_.lanes[static_cast<std::size_t>(1 - lane_)]; }

  void TakeCommand() {
    Command command;
    {
      std::lock_guard<std::mutex> lock(s_.command_mutex);
      generation_ = s_.generation.load(std::memory_order_relaxed);
      command = s_.command;
    }
    Withdraw();
    next_ = Version{};
    if (command.gapless && current_.ready && !current_.ended) {
      next_.command = std::move(command);
      next_.generation = generation_;
      next_.session = ++sessions_;
      Begin(next_);
      const std::int64_t step = RowsBetweenSwitches(next_.command.song->module, next_.command.boundary);
      switch_row_ = (HeardRow() / step + 1) * step;
      return;
    }
    current_.command = std::move(command);
    current_.generation = generation_;
    current_.session = ++sessions_;
    Playing().session.store(current_.session, std::memory_order_release);
    Restart(current_);
  }

  // Takes back an open offer. When the callback answered it first, acts on
  // the answer, which it gives right after clearing the offer.
  void Withdraw() {
    if (!offered_) return;
    std::uint32_t offered = next_.session;
    if (s_.offer.session.compare_exchange_strong(offered, 0, std::memory_order_acq_rel)) {
      offered_ = false;
      Idle().session.store(0, std::memory_order_release);
      return;
    }
    while (!Answered()) std::this_thread::yield();
  }

  // Acts on the callback's answer to the open offer; false while there is none.
  bool Answered() {
    if (s_.offer.taken.load(std::memory_order_acquire) == next_.session) {
      offered_ = false;
      Playing().session.store(0, std::memory_order_release);
      lane_ = 1 - lane_;
      current_ = std::move(next_);
      next_ = Version{};
      s_.worker_idle.store(current_.ended, std::memory_order_release);
      return true;
    }
    if (s_.offer.missed.load(std::memory_order_acquire) == next_.session) {
      // The chunks already in the other lane are dropped with their session;
      // the next version goes on unheard to a later bar line.
      offered_ = false;
      Idle().session.store(0, std::memory_order_release);
      next_.session = ++sessions_;
      next_.engine->observer = nullptr;
      next_.pushed = next_.row_frames;
      const std::int64_t step = RowsBetweenSwitches(next_.command.song->module, next_.command.boundary);
      switch_row_ = (next_.engine->row_position + step - 1) / step * step;
      return true;
    }
    return false;
  }

  // One piece of work; false when there was none to do.
  bool Step() {
    if (next_.engine == nullptr) return current_.ready && Push(current_, Playing());
    // The version playing comes first while the device could run short of it.
    if (!current_.ended && Playing().ring.Size() < kLowWaterChunks && Push(current_, Playing())) return true;
    if (offered_) return Push(next_, Idle());
    return Prepare();
  }

  // The row the listener is at in the version playing.
  std::int64_t HeardRow() const {
    const Playhead& head = s_.playhead;
    return head.generation.load(std::memory_order_acquire) == current_.generation
               ? head.row.load(std::memory_order_relaxed)
               : current_.command.start_row;
  }

  // Renders the next version unheard up to the switch row, which moves on a
  // bar while the playhead would reach it first; then puts the row's first
  // chunk into the other lane and offers the switch.
  bool Prepare() {
    const SongModule& playing = current_.command.song->module;
    const SongModule& coming = next_.command.song->module;
    const std::int64_t end = std::min(current_.command.end_row, next_.command.end_row);
    if (switch_row_ >= end) {
      // No bar line left to switch at: the new version starts at once.
      current_ = std::move(next_);
      next_ = Version{};
      Playing().session.store(current_.session, std::memory_order_release);
      Restart(current_);
      return true;
    }
    if (next_.engine->row_position < switch_row_) {
      Unheard(next_);
      return true;
    }
    const Playhead& head = s_.playhead;
    const std::int64_t heard_frame = head.generation.load(std::memory_order_acquire) == current_.generation
                                         ? head.frame.load(std::memory_order_relaxed)
                                         : FrameOfRow(playing, current_.command.start_row);
    if (FrameOfRow(playing, switch_row_) - heard_frame < kSwitchMarginFrames) {
      switch_row_ += RowsBetweenSwitches(coming, next_.command.boundary);
      return true;
    }
    // The fade needs the playing version's row there in its lane.
    const bool through =
        current_.row > switch_row_ ||
        (current_.row == switch_row_ && current_.pushed >= std::min(current_.row_frames, kCrossfadeFrames));
    if (!through) {
      if (current_.ended) switch_row_ = end;
      return !current_.ended ? Push(current_, Playing()) : true;
    }
    if (Idle().ring.Size() > 0) return false;  // the callback has yet to drop an old run there
    Idle().session.store(next_.session, std::memory_order_release);
    next_.engine->observer = &observer_;
    next_.ready = true;
    if (!Push(next_, Idle())) return false;
    s_.offer.row.store(switch_row_, std::memory_order_relaxed);
    s_.offer.session.store(next_.session, std::memory_order_release);
    offered_ = true;
    return true;
  }

  // A fresh engine with the random source from its start.
  void Begin(Version& v) {
    RestartRandomSource();
    v.engine = std::make_unique<SongEngine>();
    v.bytes.resize(static_cast<std::size_t>(kUnitBufferFrames) * 4);
    StartEngine(*v.engine, device_, v.command.song->module);
    UseThreads(*v.engine, v.command.threads);
    Suspend(v.draws);
    v.song_frame = 0;
    v.pushed = v.row_frames = 0;
    v.ready = v.ended = false;
    if (v.command.song != warned_song_) {
      warned_song_ = v.command.song;
      std::lock_guard<std::mutex> lock(s_.command_mutex);
      for (std::string& line : v.engine->warnings) s_.engine_warnings.push_back(std::move(line));
    }
  }

  // One row of `v` rendered and not heard.
  void Unheard(Version& v) {
    Resume(v.draws);
    v.song_frame += PlayNextRow(*v.engine, mix_.data());
    Suspend(v.draws);
  }

  // A fresh engine and the rows before the start row rendered unheard, so
  // every envelope and echo is where it would be. Without an observer those
  // rows go in batches on all threads; the rows heard are watched for the
  // units sounding.
  void Restart(Version& v) {
    s_.worker_idle.store(false, std::memory_order_release);
    Begin(v);
    for (std::int64_t row = 0; row < v.command.start_row; ++row) {
      if (row % 64 == 0 &&
          (s_.generation.load(std::memory_order_acquire) != generation_ || s_.stop.load(std::memory_order_relaxed))) {
        return;
      }
      Unheard(v);
      // Notes typed meanwhile still sound: the live ring holds only a few
      // blocks.
      ServeLive();
    }
    v.engine->observer = &observer_;
    v.ready = true;
  }

  // Puts `v`'s next chunk into `lane`, rendering its next row first when
  // the last one is all in; false when the lane is full or `v` has ended.
  bool Push(Version& v, Lane& lane) {
    if (v.ended) return false;
    if (v.pushed == v.row_frames) {
      NextRow(v);
      return true;
    }
    PlayChunk* chunk = lane.ring.BeginWrite();
    if (chunk == nullptr) return false;
    const int n = std::min(kChunkFrames, v.row_frames - v.pushed);
    chunk->session = v.session;
    chunk->generation = v.generation;
    chunk->frames = n;
    chunk->row = v.row;
    chunk->row_start = v.pushed == 0;
    chunk->song_frame = v.row_song_frame + v.pushed;
    chunk->level = v.row_level;
    for (std::size_t i = 0; i < 4; ++i) chunk->sounding[i] = Word(v.sounding, i);
    std::memcpy(chunk->bytes.data(), v.bytes.data() + static_cast<std::size_t>(v.pushed) * 4,
                static_cast<std::size_t>(n) * 4);
    v.pushed += n;
    chunk->last = v.pushed == v.row_frames && v.last_row;
    lane.ring.EndWrite();
    if (chunk->last) End(v);
    return true;
  }

  void End(Version& v) {
    v.ended = true;
    if (&v == &current_) s_.worker_idle.store(true, std::memory_order_release);
  }

  void NextRow(Version& v) {
    if (v.engine->row_position >= v.command.end_row) {
      Restart(v);  // only with --loop: the last row of a single pass ends the song
      return;
    }
    Resume(v.draws);
    observer_.engine = v.engine.get();
    observer_.sounding.reset();
    v.row = v.engine->row_position;
    v.row_frames = PlayNextRow(*v.engine, mix_.data());
    Suspend(v.draws);
    v.sounding = observer_.sounding;
    const double peak = EncodeRow(SampleFormat::kPcm16, MasterVolume(*v.engine), mix_.data(), v.row_frames,
                                  v.bytes.data(), nullptr, v.row);
    v.row_level = static_cast<float>(std::min(peak, 32768.0) / 32768.0);
    v.row_song_frame = v.song_frame;
    v.song_frame += v.row_frames;
    v.pushed = 0;
    v.last_row = !v.command.loop && v.engine->row_position >= v.command.end_row;
    if (v.row_frames == 0 && v.last_row) End(v);
  }

  Shared& s_;
  std::uint32_t generation_ = 0;  // of the last command taken
  std::uint32_t sessions_ = 0;    // runs of chunks begun
  int lane_ = 0;                  // the lane current_ goes into
  Version current_;               // the version playing
  Version next_;                  // the one taking over; no engine when none is
  std::int64_t switch_row_ = 0;   // the bar line next_ takes over at
  bool offered_ = false;          // the callback has the switch to answer
  // The song whose engine warnings have been passed on, held so that no later
  // song can take its address.
  std::shared_ptr<const LoadedSong> warned_song_;
  AudioDevice device_;
  SoundingUnits observer_;
  std::vector<StereoFrame> mix_;
  // The notes typed: the live engine, and the one before a reload ringing out.
  LiveEngine live_;
  LiveEngine tail_;
  std::array<std::uint8_t, 4 * kLiveFrames> tail_bytes_{};
  std::uint32_t live_generation_ = 0;
  std::uint32_t live_session_ = 0;  // the session the live blocks carry
};

void Complain(const std::string& text) { std::fprintf(stderr, "qelwav: %s\n", Printable(text).c_str()); }

// The worker thread, stopped and joined on every way out.
class WorkerThread {
 public:
  explicit WorkerThread(Shared& shared) : shared_(shared), worker_(shared), thread_([this] { worker_.Run(); }) {}
  ~WorkerThread() {
    shared_.stop.store(true);
    thread_.join();
  }

 private:
  Shared& shared_;
  Worker worker_;
  std::thread thread_;
};

// The program's thread while it plays.
class Player {
 public:
  // `end_row`: where playing stops, past the song's last row for its end.
  Player(const PlayOptions& options, std::unique_ptr<const LoadedSong> song, std::int64_t end_row)
      : options_(options),
        song_(std::move(song)),
        units_(options.units),
        boundary_(options.switch_at == "row"    ? Command::Boundary::kRow
                  : options.switch_at == "beat" ? Command::Boundary::kBeat
                                                : Command::Boundary::kBar),
        end_row_(end_row) {}

  int Run(std::int64_t start_row) {
    start_row_ = start_row;
    rows_per_bar_ = RowsPerBar(song_->module);
    const bool audition = !options_.audition.empty();
    if (audition) {
      if (!PickAuditioned()) return kExitBadInput;
      keyboard_ = true;
      SendLive();
    } else {
      Send(start_row);
    }
    WorkerThread worker(shared_);
    // The ring fills before the device opens, so the first callback already
    // has the song and playing starts with as much ahead as it ever has. The
    // wait is the time to render up to the start row and 1.5 s more.
    while (!audition && shared_.lanes[0].ring.Size() < kRingChunks && !shared_.worker_idle.load()) {
      std::this_thread::sleep_for(kWorkerNap);
    }
    RingSource source(shared_);
    AudioOutput output;
    std::string error;
    if (!output.Open(source, kDeviceBufferFrames, &error)) {
      Complain("audio output: " + error);
      return kExitIo;
    }
    output.SetPaused(false);

    const bool keys = terminal_.Enter(STDIN_FILENO);
    status_ = !options_.quiet && isatty(STDOUT_FILENO);
    if (!options_.quiet && audition) {
      std::printf("Auditioning %s of %s: a note again and again%s\n", UnitWord(*song_, picked_).c_str(), Name().c_str(),
                  keys ? "  (z..m, q..u play notes, < > an octave, Q quits)" : "");
      std::fflush(stdout);
    } else if (!options_.quiet) {
      std::printf("Playing %s: %lld rows (%s), %.1f s%s\n", Name().c_str(), static_cast<long long>(Rows()),
                  FormatBarRow(Rows(), rows_per_bar_).c_str(),
                  static_cast<double>(TotalFrames(song_->module)) / kSampleRate,
                  keys ? "  (space pause, left/right a bar, q quit)" : "");
      if (keys) {
        std::printf(
            "  u picks a unit, s solos it, m mutes it; Tab plays it from the keyboard (z..m, q..u,\n"
            "  < > an octave, Esc back, Q quits)\n");
      }
      std::fflush(stdout);
    }
    if (options_.watch) watch_.Open(options_.path);

    int status = 0;
    std::uint64_t callbacks = shared_.playhead.callbacks.load();
    Clock::time_point last_callback = Clock::now();
    for (;;) {
      const Key key = keys ? terminal_.ReadKey(static_cast<int>(kFrameInterval.count())) : Key{};
      if (!keys) std::this_thread::sleep_for(kFrameInterval);
      if (!Press(key)) break;
      if (options_.watch) Watch();
      Announce();
      SayEngineWarnings();
      if (!audition && shared_.playhead.finished.load(std::memory_order_acquire) == generation_) break;
      const std::uint64_t now_callbacks = shared_.playhead.callbacks.load(std::memory_order_acquire);
      if (now_callbacks != callbacks || paused_) {
        callbacks = now_callbacks;
        last_callback = Clock::now();
      } else if (Clock::now() - last_callback > kStallLimit) {
        EndStatusLine();
        Complain("audio output: the device (" + output.driver() + ") stopped asking for sound");
        status = kExitIo;
        break;
      }
      DrawStatus();
    }
    if (status == 0 && !paused_) std::this_thread::sleep_for(kDrainTime);
    DrawStatus();
    EndStatusLine();
    terminal_.Leave();
    output.Close();
    return status;
  }

 private:
  // Acts on a key; false when it quits.
  // With the note keyboard on, the letter and digit rows play notes (q
  // among them: Q or Esc then q quits); Tab turns it on, Esc off.
  bool Press(const Key& key) {
    const char c = key.name == KeyName::kCharacter ? key.character : 0;
    if (c == 'Q' || (c == 'q' && !keyboard_)) return false;
    if (c == ' ' && options_.audition.empty()) {
      paused_ = !paused_;
      shared_.paused.store(paused_, std::memory_order_release);
    }
    const int picked = picked_;
    if (!options_.audition.empty()) {
      PlayKey(c);
      return true;
    }
    if (key.name == KeyName::kLeft || key.name == KeyName::kRight) Seek(key.name == KeyName::kLeft ? -1 : 1);
    if (key.name == KeyName::kTab || key.name == KeyName::kBackTab) {
      Pick(key.name == KeyName::kTab ? 1 : -1);
      keyboard_ = true;
    }
    if (key.name == KeyName::kEscape) keyboard_ = false;
    if (key.name == KeyName::kDown || key.name == KeyName::kUp) Pick(key.name == KeyName::kDown ? 1 : -1);
    if (keyboard_) {
      PlayKey(c);
    } else if (c == 'u' || c == 'U') {
      Pick(c == 'u' ? 1 : -1);
    } else if ((c == 's' || c == 'm') && picked_ > 0) {
      ToggleUnit(c == 's' ? units_.solo : units_.mute);
    }
    if (picked_ != picked || keyboard_ != live_on_) SendLive();
    return true;
  }

  // Picks the unit --audition names; false, having said why, when it names
  // none or one that takes no notes.
  bool PickAuditioned() {
    std::string why;
    const std::optional<int> unit = UnitNamed(song_->module, song_->unit_names, options_.audition, &why);
    if (!unit) {
      Complain("--audition: " + why);
      return false;
    }
    const UnitBlock& block = song_->module.units[static_cast<std::size_t>(*unit)];
    if (NoteVoices(block.type, block.voices) == 0) {
      Complain("--audition: unit " + options_.audition + " (" + std::string(UnitType(block.type).class_name) +
               ") plays no notes; pick an instrument with a note column");
      return false;
    }
    picked_ = *unit;
    return true;
  }

  // A key of the note keyboard: a note on the picked unit, or < and > (or ,
  // and .) an octave down or up.
  void PlayKey(char c) {
    if (c == '<' || c == ',') octave_ = std::max(octave_ - 1, 0);
    if (c == '>' || c == '.') octave_ = std::min(octave_ + 1, 8);
    const int semitone = KeySemitone(c);
    if (semitone < 0 || !live_on_) return;
    if (KeyNote* key = shared_.key_notes.BeginWrite()) {
      key->note = NoteAbove(octave_, semitone);
      shared_.key_notes.EndWrite();
    }
  }

  // Gives the worker the live engine for the picked unit while the note
  // keyboard is on (none otherwise), built from the song as it is now.
  void SendLive() {
    LiveCommand command;
    live_on_ = keyboard_ && picked_ > 0 && picked_ < song_->module.unit_count &&
               NoteVoices(song_->module.units[static_cast<std::size_t>(picked_)].type,
                          song_->module.units[static_cast<std::size_t>(picked_)].voices) > 0;
    if (live_on_) {
      LoadError error;
      command.song = WithUnits(*song_, UnitChoice{{std::to_string(picked_)}, {}}, &error);
      command.unit = picked_;
      command.repeat = !options_.audition.empty();
      // A beat of the song's first row.
      command.repeat_frames = FrameOfRow(song_->module, song_->module.lines_per_beat);
      if (command.song == nullptr) {
        Say(error.message);
        live_on_ = false;
      }
    }
    std::lock_guard<std::mutex> lock(shared_.command_mutex);
    shared_.live_command = std::move(command);
    shared_.live_generation.store(shared_.live_generation.load(std::memory_order_relaxed) + 1,
                                  std::memory_order_release);
  }

  // The next or previous unit after the mix (unit 0), round from the last
  // to the first.
  void Pick(int step) {
    const int units = song_->module.unit_count - 1;
    if (units <= 0) return;
    const int at = picked_ > 0 ? picked_ - 1 : (step > 0 ? -1 : 0);
    picked_ = (at + step + units) % units + 1;
  }

  // Solos or mutes the picked unit, or takes it out of the list again: the
  // song as --solo and --mute with those units would load it, from the bar
  // being heard.
  void ToggleUnit(std::vector<std::string>& words) {
    const std::size_t before = words.size();
    std::erase_if(words, [&](const std::string& word) { return NamesUnit(*song_, word, picked_); });
    if (words.size() == before) words.push_back(UnitWord(*song_, picked_));
    LoadError error;
    std::unique_ptr<const LoadedSong> song = WithUnits(*song_, units_, &error);
    if (!song) {
      Say(error.message);
      return;
    }
    song_ = std::move(song);
    Send(HeardRow() / rows_per_bar_ * rows_per_bar_, true);
  }

  std::string Name() const { return options_.path.empty() ? "the built-in song" : options_.path; }
  std::int64_t Rows() const { return song_->module.song_length; }
  // The first row not played: --end's, within the song as it is now.
  std::int64_t EndRow() const { return std::min<std::int64_t>(end_row_, Rows()); }

  // Plays the song as it is now from `start_row` at once, or, `gapless`
  // while playing, from the next bar line the worker can switch at (from
  // `start_row` when there is none).
  void Send(std::int64_t start_row, bool gapless = false) {
    gapless = gapless && !paused_;
    std::lock_guard<std::mutex> lock(shared_.command_mutex);
    shared_.command = Command{song_, start_row, EndRow(), options_.loop, options_.threads, gapless, boundary_};
    generation_ = shared_.generation.load(std::memory_order_relaxed) + 1;
    if (!gapless) {
      heard_from_ = generation_;
      target_row_ = start_row;
      announce_ = 0;
    }
    shared_.generation.store(generation_, std::memory_order_release);
  }

  // Whether the playhead shows a version of the song still wanted: one of
  // the commands since the last that started at once.
  bool Current(const Playhead& head) const { return head.generation.load(std::memory_order_acquire) >= heard_from_; }

  // The row the listener is at: the playhead once a current version is
  // heard, the start row until then.
  std::int64_t HeardRow() const {
    const Playhead& head = shared_.playhead;
    return Current(head) ? head.row.load(std::memory_order_relaxed) : target_row_;
  }

  // Says where a reload took over, once it is heard.
  void Announce() {
    const Playhead& head = shared_.playhead;
    if (announce_ == 0 || head.generation.load(std::memory_order_acquire) < announce_) return;
    const std::uint32_t announce = announce_;
    announce_ = 0;
    // Where the switch took it over, or, when it started at once for want of
    // a place to switch, its start row.
    const std::int64_t row = head.switched_generation.load(std::memory_order_acquire) >= announce
                                 ? head.switched_row.load(std::memory_order_relaxed)
                                 : head.row.load(std::memory_order_relaxed) / rows_per_bar_ * rows_per_bar_;
    Say(options_.path + ": reloaded, playing from " + FormatBarRow(row, rows_per_bar_));
  }

  // Back from the first bar is to its start; forward from the last is nowhere.
  void Seek(int bars) {
    const std::int64_t bar = std::max<std::int64_t>(HeardRow() / rows_per_bar_ + bars, 0);
    const std::int64_t row = bar * rows_per_bar_;
    if (row >= EndRow()) return;
    Send(row);
  }

  void Watch() {
    if (watch_.Changed()) reload_at_ = Clock::now() + kWatchSettle;
    if (reload_at_ == Clock::time_point{} || Clock::now() < reload_at_) return;
    reload_at_ = Clock::time_point{};
    LoadError error;
    std::unique_ptr<const LoadedSong> song = LoadSong(options_.path, &error, units_, true);
    if (!song) {
      Say(error.message + "\nqelwav: still playing the last version that compiled");
      return;
    }
    if (song->bytes == song_->bytes) return;
    if (song->module.song_length <= 0) {
      Say(options_.path + ": the song has no rows; still playing the last version");
      return;
    }
    if (start_row_ >= std::min<std::int64_t>(end_row_, song->module.song_length)) {
      Say(options_.path + ": the song now ends before the part played; still playing the last version");
      return;
    }
    if (!options_.audition.empty()) {
      const std::shared_ptr<const LoadedSong> last = song_;
      song_ = std::move(song);
      if (!PickAuditioned()) {
        song_ = last;
        Say("still auditioning the last version");
        return;
      }
      SendLive();
      Say(options_.path + ": reloaded");
      return;
    }
    const std::int64_t bar = HeardRow() / rows_per_bar_;
    song_ = std::move(song);
    rows_per_bar_ = RowsPerBar(song_->module);
    const std::int64_t last_bar = (Rows() - 1) / rows_per_bar_;
    const std::int64_t start_bar = std::min(bar, last_bar);
    // The bar being heard, unless the part now ends before it: then the
    // part's start.
    const std::int64_t start_row = start_bar * rows_per_bar_ < EndRow() ? start_bar * rows_per_bar_ : start_row_;
    Send(start_row, true);
    announce_ = generation_;
    for (const SongWarning& warning : song_->source_warnings) Say(warning.Text());
    if (picked_ >= song_->module.unit_count) picked_ = 0;
    // The note keyboard plays the new settings.
    if (keyboard_) SendLive();
  }

  void SayEngineWarnings() {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(shared_.command_mutex);
      lines.swap(shared_.engine_warnings);
    }
    for (const std::string& line : lines) {
      Say((options_.path.empty() ? std::string("built-in song") : options_.path) + ": warning: " + line);
    }
  }

  // A message line above the status line.
  void Say(const std::string& text) {
    EndStatusLine();
    Complain(text);
  }

  void DrawStatus() {
    if (!status_) return;
    const Playhead& head = shared_.playhead;
    PlayStatus s;
    s.paused = paused_;
    s.auditioning = !options_.audition.empty();
    s.rows_per_bar = rows_per_bar_;
    s.unit_names = &song_->unit_names;
    s.song_rows = Rows();
    s.song_frames = TotalFrames(song_->module);
    s.underruns = head.underruns.load(std::memory_order_relaxed);
    if (picked_ > 0 && picked_ < song_->module.unit_count) {
      s.picked = UnitWord(*song_, picked_);
      s.picked_solo =
          std::ranges::any_of(units_.solo, [&](const std::string& w) { return NamesUnit(*song_, w, picked_); });
      s.picked_muted =
          std::ranges::any_of(units_.mute, [&](const std::string& w) { return NamesUnit(*song_, w, picked_); });
      if (keyboard_) {
        // The shared note naming, as the song source writes notes.
        const SongColumn note_column{"note", 0, true};
        s.keys = live_on_ ? "keys " + FormatCell(NoteAbove(octave_, 0), note_column) : "no notes";
      }
    }
    s.width = TerminalColumns(STDOUT_FILENO);
    if (Current(head)) {
      s.row = head.row.load(std::memory_order_relaxed);
      s.frame = head.frame.load(std::memory_order_relaxed);
      s.level = head.level.load(std::memory_order_relaxed);
      for (std::size_t i = 0; i < 4; ++i) {
        const std::uint64_t word = head.sounding[i].load(std::memory_order_relaxed);
        for (std::size_t b = 0; b < 64; ++b) s.sounding[i * 64 + b] = ((word >> b) & 1) != 0;
      }
    } else {
      s.row = target_row_;
      s.frame = FrameOfRow(song_->module, target_row_);
    }
    std::printf("\r%s\x1b[K", FormatStatusLine(s).c_str());
    std::fflush(stdout);
    drawn_ = true;
  }

  void EndStatusLine() {
    if (!drawn_) return;
    std::fputs("\n", stdout);
    std::fflush(stdout);
    drawn_ = false;
  }

  const PlayOptions& options_;
  std::shared_ptr<const LoadedSong> song_;
  UnitChoice units_;                                      // --solo and --mute, then as the s and m keys change them
  Command::Boundary boundary_ = Command::Boundary::kBar;  // --switch-at
  int picked_ = 0;                                        // the unit the keys act on; 0 (the mix) for none
  bool keyboard_ = false;                                 // the letter rows play notes on the picked unit
  bool live_on_ = false;                                  // the worker has a live engine for it
  int octave_ = 4;                                        // of the lower row's first key
  Shared shared_;
  RawTerminal terminal_;
  FileWatch watch_;
  int rows_per_bar_ = 16;
  std::uint32_t generation_ = 0;  // of the last command
  std::uint32_t heard_from_ = 0;  // of the last command that started at once
  std::uint32_t announce_ = 0;    // a reload's, to report once heard; 0: none
  std::int64_t target_row_ = 0;   // the start row of the command at heard_from_
  std::int64_t start_row_ = 0;    // --start's row
  std::int64_t end_row_ = 0;      // --end's row, or past the song's last
  bool paused_ = false;
  bool status_ = false;
  bool drawn_ = false;  // the status line is on the screen, the cursor after it
  Clock::time_point reload_at_{};
};

}  // namespace

int RunPlayer(const PlayOptions& options) {
  if (options.watch && options.path.empty()) {
    Complain("--watch needs a song file");
    return kExitBadInput;
  }
  // Standard input is read once; there is no file to see saved again.
  if (options.watch && options.path == "-") {
    Complain("--watch needs a song file, not standard input");
    return kExitBadInput;
  }
  LoadError error;
  std::unique_ptr<const LoadedSong> song = LoadSong(options.path, &error, options.units);
  if (!song) {
    Complain(error.message);
    return error.unreadable ? kExitIo : kExitBadInput;
  }
  const SongModule& module = song->module;
  const std::string name = options.path.empty() ? "built-in song" : options.path;
  for (const SongWarning& warning : song->source_warnings) Complain(warning.Text());
  for (const std::string& warning : module.warnings) Complain(name + ": warning: " + warning);
  if (module.song_length <= 0) {
    Complain(name + ": the song has no rows to play");
    return kExitBadInput;
  }
  std::int64_t start_row = 0;
  if (!options.start.empty()) {
    std::string why;
    const std::optional<std::int64_t> row = ParseRow(options.start, module, &why);
    if (!row) {
      Complain("--start: " + why);
      return kExitBadInput;
    }
    if (*row >= module.song_length) {
      Complain("--start: " + options.start + " lies past the song's last row, " +
               FormatBarRow(module.song_length - 1, RowsPerBar(module)));
      return kExitBadInput;
    }
    start_row = *row;
  }
  std::int64_t end_row = std::numeric_limits<std::int64_t>::max();
  if (!options.end.empty()) {
    std::string why;
    const std::optional<std::int64_t> row = ParseRow(options.end, module, &why);
    if (!row) {
      Complain("--end: " + why);
      return kExitBadInput;
    }
    if (*row <= start_row) {
      Complain("--end: " + options.end + " does not come after --start " +
               (options.start.empty() ? std::string("0") : options.start));
      return kExitBadInput;
    }
    end_row = *row;
  }
  Player player(options, std::move(song), end_row);
  return player.Run(start_row);
}

}  // namespace qel
