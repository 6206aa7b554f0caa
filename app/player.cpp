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
#include "dsp/random_source.h"
#include "platform/audio_device.h"
#include "platform/audio_output.h"
#include "platform/file_watch.h"
#include "platform/terminal.h"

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
// Editors write a file in more than one step; the song reloads once it has
// been left alone this long.
constexpr auto kWatchSettle = std::chrono::milliseconds(30);
// The device asks for no sound this long while playing: it has stopped.
constexpr auto kStallLimit = std::chrono::seconds(3);
// After the last callback, what the device still holds is heard.
constexpr auto kDrainTime = std::chrono::milliseconds(150);

// A stretch of one row's sound with what the status line shows for it.
struct PlayChunk {
  std::uint32_t generation = 0;  // the command it was rendered for
  bool last = false;             // ends the song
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
};

// The callback touches nothing else, so it never waits on a lock.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
              std::atomic<std::int64_t>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);

struct Shared {
  SpscRing<PlayChunk> ring{kRingChunks};
  // Bumped for every command; the callback drops chunks of older ones.
  std::atomic<std::uint32_t> generation{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> worker_idle{false};  // the current command's song is rendered to its end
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

// The audio callback's side: plays chunks of the current command in order,
// silence when there are none.
class RingSource : public AudioSource {
 public:
  explicit RingSource(Shared& shared) : s_(shared) {}

  void Fill(std::uint8_t* out, int frames) override {
    const std::uint32_t generation = s_.generation.load(std::memory_order_acquire);
    Playhead& head = s_.playhead;
    while (frames > 0) {
      const PlayChunk* chunk = s_.ring.BeginRead();
      if (chunk == nullptr) {
        if (playing_ == generation && head.finished.load(std::memory_order_relaxed) != generation) {
          head.underruns.fetch_add(1, std::memory_order_relaxed);
        }
        std::memset(out, 0, static_cast<std::size_t>(frames) * 4);
        break;
      }
      if (chunk->generation != generation) {
        s_.ring.EndRead();
        offset_ = 0;
        continue;
      }
      const int n = std::min(frames, chunk->frames - offset_);
      std::memcpy(out, chunk->bytes.data() + static_cast<std::size_t>(offset_) * 4, static_cast<std::size_t>(n) * 4);
      playing_ = generation;
      head.row.store(chunk->row, std::memory_order_relaxed);
      head.frame.store(chunk->song_frame + offset_, std::memory_order_relaxed);
      head.level.store(chunk->level, std::memory_order_relaxed);
      for (std::size_t i = 0; i < 4; ++i) head.sounding[i].store(chunk->sounding[i], std::memory_order_relaxed);
      head.generation.store(generation, std::memory_order_release);
      out += static_cast<std::size_t>(n) * 4;
      frames -= n;
      offset_ += n;
      if (offset_ == chunk->frames) {
        if (chunk->last) head.finished.store(generation, std::memory_order_release);
        s_.ring.EndRead();
        offset_ = 0;
      }
    }
    head.callbacks.fetch_add(1, std::memory_order_release);
  }

 private:
  Shared& s_;
  int offset_ = 0;             // frames of the oldest chunk already played
  std::uint32_t playing_ = 0;  // the generation last heard
};

// Renders the commanded song from row 0 (silently up to its start row) and
// keeps the ring full.
class Worker {
 public:
  explicit Worker(Shared& shared)
      : s_(shared), mix_(kUnitBufferFrames), bytes_(static_cast<std::size_t>(kUnitBufferFrames) * 4) {}

  void Run() {
    while (!s_.stop.load(std::memory_order_relaxed)) {
      if (s_.generation.load(std::memory_order_acquire) != generation_) {
        TakeCommand();
        Restart();
        continue;
      }
      if (!rendering_) {
        std::this_thread::sleep_for(kWorkerNap);
        continue;
      }
      if (pushed_ == row_frames_) {
        NextRow();
        continue;
      }
      PlayChunk* chunk = s_.ring.BeginWrite();
      if (chunk == nullptr) {
        std::this_thread::sleep_for(kWorkerNap);
        continue;
      }
      const int n = std::min(kChunkFrames, row_frames_ - pushed_);
      chunk->generation = generation_;
      chunk->frames = n;
      chunk->row = row_;
      chunk->song_frame = row_song_frame_ + pushed_;
      chunk->level = row_level_;
      for (std::size_t i = 0; i < 4; ++i) chunk->sounding[i] = Word(observer_.sounding, i);
      std::memcpy(chunk->bytes.data(), bytes_.data() + static_cast<std::size_t>(pushed_) * 4,
                  static_cast<std::size_t>(n) * 4);
      pushed_ += n;
      chunk->last = pushed_ == row_frames_ && last_row_;
      s_.ring.EndWrite();
      if (chunk->last) {
        rendering_ = false;
        s_.worker_idle.store(true, std::memory_order_release);
      }
    }
  }

 private:
  static std::uint64_t Word(const std::bitset<256>& bits, std::size_t i) {
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < 64; ++b) word |= static_cast<std::uint64_t>(bits[i * 64 + b]) << b;
    return word;
  }

  void TakeCommand() {
    std::lock_guard<std::mutex> lock(s_.command_mutex);
    generation_ = s_.generation.load(std::memory_order_relaxed);
    command_ = s_.command;
  }

  bool Superseded() const { return s_.generation.load(std::memory_order_acquire) != generation_; }

  // A fresh engine, the random source from its start, and the rows before
  // the start row rendered unheard so every envelope and echo is where it
  // would be. Without an observer those rows go in batches on all threads;
  // the rows heard are watched for the units sounding.
  void Restart() {
    rendering_ = false;
    s_.worker_idle.store(false, std::memory_order_release);
    RestartRandomSource();
    engine_ = std::make_unique<SongEngine>();
    StartEngine(*engine_, device_, command_.song->module);
    UseThreads(*engine_, command_.threads);
    if (command_.song != warned_song_) {
      warned_song_ = command_.song;
      std::lock_guard<std::mutex> lock(s_.command_mutex);
      for (std::string& line : engine_->warnings) s_.engine_warnings.push_back(std::move(line));
    }
    observer_.engine = engine_.get();
    song_frame_ = 0;
    for (std::int64_t row = 0; row < command_.start_row; ++row) {
      if (row % 64 == 0 && (Superseded() || s_.stop.load(std::memory_order_relaxed))) return;
      song_frame_ += PlayNextRow(*engine_, mix_.data());
    }
    engine_->observer = &observer_;
    pushed_ = row_frames_ = 0;
    rendering_ = true;
  }

  void NextRow() {
    if (engine_->row_position >= command_.end_row) {
      Restart();  // only with --loop: the last row of a single pass ends the song
      return;
    }
    row_ = engine_->row_position;
    observer_.sounding.reset();
    row_frames_ = PlayNextRow(*engine_, mix_.data());
    const double peak =
        EncodeRow(SampleFormat::kPcm16, MasterVolume(*engine_), mix_.data(), row_frames_, bytes_.data(), nullptr, row_);
    row_level_ = static_cast<float>(std::min(peak, 32768.0) / 32768.0);
    row_song_frame_ = song_frame_;
    song_frame_ += row_frames_;
    pushed_ = 0;
    last_row_ = !command_.loop && engine_->row_position >= command_.end_row;
    if (row_frames_ == 0 && last_row_) {
      rendering_ = false;
      s_.worker_idle.store(true, std::memory_order_release);
    }
  }

  Shared& s_;
  std::uint32_t generation_ = 0;
  Command command_;
  // The song whose engine warnings have been passed on, held so that no later
  // song can take its address.
  std::shared_ptr<const LoadedSong> warned_song_;
  AudioDevice device_;
  std::unique_ptr<SongEngine> engine_;
  SoundingUnits observer_;
  std::vector<StereoFrame> mix_;
  std::vector<std::uint8_t> bytes_;  // the current row, encoded
  bool rendering_ = false;
  std::int64_t song_frame_ = 0;  // frames rendered since row 0
  // The row going into the ring.
  std::int64_t row_ = 0;
  std::int64_t row_song_frame_ = 0;
  int row_frames_ = 0;
  int pushed_ = 0;
  float row_level_ = 0.0f;
  bool last_row_ = false;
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
      : options_(options), song_(std::move(song)), end_row_(end_row) {}

  int Run(std::int64_t start_row) {
    start_row_ = start_row;
    rows_per_bar_ = RowsPerBar(song_->module);
    Send(start_row);
    WorkerThread worker(shared_);
    // The ring fills before the device opens, so the first callback already
    // has the song and playing starts with as much ahead as it ever has. The
    // wait is the time to render up to the start row and 1.5 s more.
    while (shared_.ring.Size() < shared_.ring.capacity() && !shared_.worker_idle.load()) {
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
    if (!options_.quiet) {
      std::printf("Playing %s: %lld rows (%s), %.1f s%s\n", Name().c_str(), static_cast<long long>(Rows()),
                  FormatBarRow(Rows(), rows_per_bar_).c_str(),
                  static_cast<double>(TotalFrames(song_->module)) / kSampleRate,
                  keys ? "  (space pause, left/right a bar, q quit)" : "");
      std::fflush(stdout);
    }
    if (options_.watch) watch_.Open(options_.path);

    int status = 0;
    std::uint64_t callbacks = shared_.playhead.callbacks.load();
    Clock::time_point last_callback = Clock::now();
    for (;;) {
      const Key key = keys ? terminal_.ReadKey(static_cast<int>(kFrameInterval.count())) : Key::kNone;
      if (!keys) std::this_thread::sleep_for(kFrameInterval);
      if (key == Key::kQuit) break;
      if (key == Key::kSpace) {
        paused_ = !paused_;
        output.SetPaused(paused_);
      }
      if (key == Key::kLeft || key == Key::kRight) Seek(key == Key::kLeft ? -1 : 1);
      if (options_.watch) Watch();
      SayEngineWarnings();
      if (shared_.playhead.finished.load(std::memory_order_acquire) == generation_) break;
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
  std::string Name() const { return options_.path.empty() ? "the built-in song" : options_.path; }
  std::int64_t Rows() const { return song_->module.song_length; }
  // The first row not played: --end's, within the song as it is now.
  std::int64_t EndRow() const { return std::min<std::int64_t>(end_row_, Rows()); }

  void Send(std::int64_t start_row) {
    std::lock_guard<std::mutex> lock(shared_.command_mutex);
    shared_.command = Command{song_, start_row, EndRow(), options_.loop, options_.threads};
    generation_ = shared_.generation.load(std::memory_order_relaxed) + 1;
    target_row_ = start_row;
    shared_.generation.store(generation_, std::memory_order_release);
  }

  // The row the listener is at: the playhead once the current command is
  // heard, its start row until then.
  std::int64_t HeardRow() const {
    const Playhead& head = shared_.playhead;
    return head.generation.load(std::memory_order_acquire) == generation_ ? head.row.load(std::memory_order_relaxed)
                                                                          : target_row_;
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
    std::unique_ptr<const LoadedSong> song = LoadSong(options_.path, &error, options_.units);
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
    const std::int64_t bar = HeardRow() / rows_per_bar_;
    song_ = std::move(song);
    rows_per_bar_ = RowsPerBar(song_->module);
    const std::int64_t last_bar = (Rows() - 1) / rows_per_bar_;
    const std::int64_t start_bar = std::min(bar, last_bar);
    // The bar being heard, unless the part now ends before it: then the
    // part's start.
    const std::int64_t start_row = start_bar * rows_per_bar_ < EndRow() ? start_bar * rows_per_bar_ : start_row_;
    Send(start_row);
    Say(options_.path + ": reloaded, playing from " + FormatBarRow(start_row, rows_per_bar_));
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
    s.rows_per_bar = rows_per_bar_;
    s.unit_names = &song_->unit_names;
    s.song_rows = Rows();
    s.song_frames = TotalFrames(song_->module);
    s.underruns = head.underruns.load(std::memory_order_relaxed);
    s.width = TerminalColumns(STDOUT_FILENO);
    if (head.generation.load(std::memory_order_acquire) == generation_) {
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
  Shared shared_;
  RawTerminal terminal_;
  FileWatch watch_;
  int rows_per_bar_ = 16;
  std::uint32_t generation_ = 0;
  std::int64_t target_row_ = 0;  // the current command's start row
  std::int64_t start_row_ = 0;   // --start's row
  std::int64_t end_row_ = 0;     // --end's row, or past the song's last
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
