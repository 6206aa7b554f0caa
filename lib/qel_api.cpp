// The C API (include/qel/qel.h) over the engine: a song holds its loaded
// module, its engine and the row being handed out, and renders rows only as
// callers ask for frames. Nothing here prints or exits; every failure becomes
// an error code and a message on the song.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/render_part.h"
#include "app/renderer.h"
#include "app/song_info.h"
#include "app/song_position.h"
#include "app/song_source.h"
#include "dsp/noise_table.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "engine/unit_types.h"
#include "platform/audio_device.h"
#include "qel/qel.h"
#include "song/column_reference.h"

namespace {

constexpr int kMaxThreads = 1024;
// As qelwav's --tail: an hour at most.
constexpr double kMaxTailSeconds = 3600.0;

// The header's version numbers as text; the build's project version
// (QEL_PROJECT_VERSION, the SONAME's and the pkg-config file's) must agree.
#define QEL_TEXT(x) #x
#define QEL_NUMBER_TEXT(x) QEL_TEXT(x)
constexpr std::string_view kVersion =
    QEL_NUMBER_TEXT(QEL_VERSION_MAJOR) "." QEL_NUMBER_TEXT(QEL_VERSION_MINOR) "." QEL_NUMBER_TEXT(QEL_VERSION_PATCH);
static_assert(kVersion == QEL_PROJECT_VERSION, "include/qel/qel.h and CMakeLists.txt name different versions");
// Frames converted at a time through the row encoder's bytes.
constexpr int kConvertFrames = 512;

// What each unit sent on its routes in the row being handed out, as the stem
// writer gathers it.
class StemRecorder : public qel::RowObserver {
 public:
  void Size(int units, int row_frames) {
    rows_.assign(static_cast<std::size_t>(units) * static_cast<std::size_t>(row_frames), qel::StereoFrame{0.0f, 0.0f});
    sent_.assign(static_cast<std::size_t>(units), 0);
    row_frames_ = static_cast<std::size_t>(row_frames);
  }
  void StartRow() { std::fill(sent_.begin(), sent_.end(), 0); }
  // The unit's row, or null when it sent nothing in it.
  const qel::StereoFrame* Row(int unit) const {
    return sent_[static_cast<std::size_t>(unit)] != 0 ? rows_.data() + static_cast<std::size_t>(unit) * row_frames_
                                                      : nullptr;
  }

  void UnitRendered(int unit, const qel::StereoFrame* buffer, int frames) override {
    qel::StereoFrame* row = rows_.data() + static_cast<std::size_t>(unit) * row_frames_;
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(frames, 0)), row_frames_);
    std::uint8_t& sent = sent_[static_cast<std::size_t>(unit)];
    // A unit listed twice in the render order sends twice in a row: its stem
    // holds the sum, added as floats.
    for (std::size_t f = 0; f < n; ++f) {
      row[f].left = sent != 0 ? row[f].left + buffer[f].left : buffer[f].left;
      row[f].right = sent != 0 ? row[f].right + buffer[f].right : buffer[f].right;
    }
    sent = 1;
  }

 private:
  std::vector<qel::StereoFrame> rows_;  // unit by unit, row_frames_ each
  std::vector<std::uint8_t> sent_;
  std::size_t row_frames_ = 0;
};

// A unit slot's texts, kept for qel_unit_info.
struct UnitTexts {
  std::string type_name;
  std::string name;
};

}  // namespace

struct qel_song {
  std::unique_ptr<qel::LoadedSong> loaded;
  std::vector<qel::Route> routes;  // as loaded: mute and solo start from these
  std::vector<int> muted;
  std::vector<int> soloed;
  std::vector<UnitTexts> units;
  // What qelwav says on loading it, each line without "qelwav: ".
  std::vector<std::string> warnings;

  // The engine and the random source and noise cursor as this song left
  // them: every song in the process shares the one generator, and takes
  // its own place in it back at each call.
  qel::AudioDevice device;
  qel::SongEngine engine;
  int threads = 1;
  std::uint32_t random_state = 1;
  int noise_cursor = 0;

  // The row being handed out: its mix, master volume and the frames of it
  // already written; `position` counts every frame handed out.
  std::vector<qel::StereoFrame> mix;
  std::uint8_t volume = qel::kStartVolume;
  int row_frames = 0;
  int row_offset = 0;
  std::int64_t position = 0;
  std::int64_t total_frames = 0;
  // The tail after the song's rows: its rule, and the count of the render
  // the position is in.
  qel::TailCount tail;
  // Set by the first stems render: the engine then reports every unit.
  bool stems = false;
  StemRecorder recorder;
  std::vector<std::uint8_t> encoded;  // kConvertFrames frames of encoded samples

  int error = QEL_OK;
  std::string message;
};

namespace {

int Fail(qel_song* song, int code, std::string message) {
  song->error = code;
  song->message = std::move(message);
  return code;
}

void Succeed(qel_song* song) {
  song->error = QEL_OK;
  song->message.clear();
}

// While a call works on a song's engine, the shared generator holds the
// song's place in it.
class SongDraws {
 public:
  explicit SongDraws(qel_song* song) : song_(song) {
    qel::SetRandomSourceState(song->random_state);
    qel::SetNoiseCursor(song->noise_cursor);
  }
  ~SongDraws() {
    song_->random_state = qel::RandomSourceState();
    song_->noise_cursor = qel::NoiseCursor();
  }
  SongDraws(const SongDraws&) = delete;
  SongDraws& operator=(const SongDraws&) = delete;

 private:
  qel_song* song_;
};

// Runs `body` (returning an error code or a count), turning any exception
// into an error on the song.
template <typename Body>
long Guarded(qel_song* song, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(song, QEL_ERROR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Fail(song, QEL_ERROR_INTERNAL, e.what());
  }
}

// The engine at the song's start, as a fresh qelwav process builds it, with
// the song's mute and solo on its routes.
bool Restart(qel_song* song) {
  qel::SongModule& module = song->loaded->module;
  module.routes = song->routes;
  if (!song->muted.empty() || !song->soloed.empty()) {
    qel::SilenceRoutes(module, qel::SilencedUnits(module, song->soloed, song->muted));
  }
  qel::RestartRandomSource();
  if (!qel::StartEngine(song->engine, song->device, module)) {
    Fail(song, QEL_ERROR_INTERNAL, song->loaded->name + ": the audio device failed to start");
    return false;
  }
  if (song->stems) {
    song->recorder.Size(song->engine.unit_count, qel::LongestRow(song->engine));
    song->engine.observer = &song->recorder;
  }
  qel::UseThreads(song->engine, song->threads);
  song->row_frames = 0;
  song->row_offset = 0;
  song->position = 0;
  song->tail = qel::TailCount{song->tail.tail_frames, song->tail.full_tail};
  return true;
}

// The largest |volume × value × 127| of the row just made, as the WAV
// writer measures it for the tail's quiet second.
double RowPeak(qel_song* song) {
  double peak = 0.0;
  for (int done = 0; done < song->row_frames; done += kConvertFrames) {
    const int count = std::min(song->row_frames - done, kConvertFrames);
    peak = std::max(peak, qel::EncodeRow(qel::SampleFormat::kPcm16, song->volume, song->mix.data() + done, count,
                                         song->encoded.data(), nullptr, 0));
  }
  return peak;
}

// Makes the next row when the current one is all handed out, a tail row
// after the song's last while the tail goes on; false at the render's end.
bool NextRow(qel_song* song) {
  if (song->row_offset < song->row_frames) return true;
  qel::SongEngine& engine = song->engine;
  const bool tail_row = engine.row_position >= engine.song_length;
  if (tail_row && !song->tail.GoesOn(engine)) return false;
  if (song->stems) song->recorder.StartRow();
  song->row_frames = qel::AdvanceRow(engine, song->mix.data());
  song->row_offset = 0;
  song->volume = engine.master.volume();
  // Without a tail no row's loudness matters.
  if (song->tail.tail_frames > 0) song->tail.RowMade(RowPeak(song), song->row_frames, tail_row);
  return true;
}

// Renders silently from the song's start to `frame` (at most its end).
int SeekTo(qel_song* song, std::int64_t frame) {
  const SongDraws draws(song);
  if (!Restart(song)) return song->error;
  while (song->position < frame && NextRow(song)) {
    const std::int64_t skip = std::min<std::int64_t>(frame - song->position, song->row_frames - song->row_offset);
    song->row_offset += static_cast<int>(skip);
    song->position += skip;
  }
  Succeed(song);
  return QEL_OK;
}

// Writes `n` frames of `row` (null: silence) as 16-bit or float samples, the
// bytes the WAV writer writes, into `out`.
template <typename Sample>
void Convert(qel_song* song, const qel::StereoFrame* row, int n, Sample* out) {
  if (row == nullptr) {
    std::fill_n(out, 2 * static_cast<std::size_t>(n), Sample{0});
    return;
  }
  constexpr bool kFloat = sizeof(Sample) == 4;
  const qel::SampleFormat format = kFloat ? qel::SampleFormat::kFloat32 : qel::SampleFormat::kPcm16;
  for (int done = 0; done < n;) {
    const int count = std::min(n - done, kConvertFrames);
    qel::EncodeRow(format, song->volume, row + done, count, song->encoded.data(), nullptr, 0);
    const std::uint8_t* bytes = song->encoded.data();
    for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(count); ++i) {
      if constexpr (kFloat) {
        const std::uint32_t bits =
            static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
            static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
        std::memcpy(&out[2 * static_cast<std::size_t>(done) + i], &bits, 4);
      } else {
        const auto bits = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        out[2 * static_cast<std::size_t>(done) + i] = static_cast<Sample>(bits);
      }
    }
    done += count;
  }
}

// The render calls: the mix and any stems, `frames` frames from the
// position.
template <typename Sample>
long Render(qel_song* song, Sample* mix, Sample* const* units, long frames) {
  if (song == nullptr) return QEL_ERROR_NULL;
  return Guarded(song, [&]() -> long {
    if (frames < 0) return Fail(song, QEL_ERROR_RANGE, "a negative frame count (" + std::to_string(frames) + ")");
    if (frames > 0 && mix == nullptr && units == nullptr) return Fail(song, QEL_ERROR_NULL, "no buffer to render into");
    if (units != nullptr && !song->stems) {
      // Units are reported from the next row made on: the song renders
      // again from its start to here with the recorder watching.
      song->stems = true;
      if (const int status = SeekTo(song, song->position); status != QEL_OK) return status;
    }
    const SongDraws draws(song);
    long done = 0;
    while (done < frames && NextRow(song)) {
      const int n = static_cast<int>(std::min<long>(frames - done, song->row_frames - song->row_offset));
      const std::size_t at = 2 * static_cast<std::size_t>(done);
      if (mix != nullptr) Convert(song, song->mix.data() + song->row_offset, n, mix + at);
      for (int u = 0; units != nullptr && u < song->engine.unit_count; ++u) {
        if (units[u] == nullptr) continue;
        const qel::StereoFrame* row = song->recorder.Row(u);
        Convert(song, row == nullptr ? nullptr : row + song->row_offset, n, units[u] + at);
      }
      song->row_offset += n;
      song->position += n;
      done += n;
    }
    Succeed(song);
    return done;
  });
}

void CopyMessage(const std::string& message, char* error, size_t error_size) {
  if (error == nullptr || error_size == 0) return;
  const std::size_t n = std::min(message.size(), error_size - 1);
  std::memcpy(error, message.data(), n);
  error[n] = '\0';
}

// What qelwav says of a song as it loads it: a source's own mistakes where
// they are, then its graph's (a module's reader's), then the units'.
std::vector<std::string> LoadWarnings(const qel_song& song, bool source) {
  std::vector<std::string> out;
  const qel::LoadedSong& loaded = *song.loaded;
  for (const qel::SongWarning& w : loaded.source_warnings) out.push_back(w.Text());
  const std::vector<std::string> module_warnings =
      source ? qel::ModuleWarnings(loaded.module, qel::AnalyseGraph(loaded.module), loaded.unit_names)
             : loaded.module.warnings;
  for (const std::string& w : module_warnings) out.push_back(loaded.name + ": warning: " + w);
  for (const std::string& w : song.engine.warnings) out.push_back(loaded.name + ": warning: " + w);
  return out;
}

// A loaded song → an open one at frame 0; null with the message in `error`.
// `source`: it was compiled from a song source.
qel_song* Open(std::unique_ptr<qel::LoadedSong> loaded, const qel::LoadError& load_error, bool source, char* error,
               size_t error_size) {
  if (loaded == nullptr) {
    CopyMessage(load_error.message, error, error_size);
    return nullptr;
  }
  auto song = std::make_unique<qel_song>();
  song->loaded = std::move(loaded);
  const qel::SongModule& module = song->loaded->module;
  song->routes = module.routes;
  song->total_frames = qel::TotalFrames(module);
  song->mix.assign(qel::kUnitBufferFrames, qel::StereoFrame{0.0f, 0.0f});
  song->encoded.assign(static_cast<std::size_t>(kConvertFrames) * 8, 0);
  for (int k = 0; k < module.unit_count; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const std::vector<std::string>& names = song->loaded->unit_names;
    song->units.push_back(
        {std::string(qel::UnitType(module.units[i].type).class_name), i < names.size() ? names[i] : std::string()});
  }
  if (SeekTo(song.get(), 0) != QEL_OK) {
    CopyMessage(song->message, error, error_size);
    return nullptr;
  }
  song->warnings = LoadWarnings(*song, source);
  return song.release();
}

// Opening with every exception turned into a message.
template <typename Load>
qel_song* OpenGuarded(bool source, char* error, size_t error_size, Load load) {
  try {
    qel::LoadError load_error;
    std::unique_ptr<qel::LoadedSong> loaded = load(&load_error);
    return Open(std::move(loaded), load_error, source, error, error_size);
  } catch (const std::bad_alloc&) {
    CopyMessage("out of memory", error, error_size);
  } catch (const std::exception& e) {
    CopyMessage(e.what(), error, error_size);
  }
  return nullptr;
}

// Mute and solo: `unit` added to or taken from `list`, then the song
// rendered again to where it was.
int SetSilence(qel_song* song, std::vector<int> qel_song::*list, int unit, int on) {
  if (song == nullptr) return QEL_ERROR_NULL;
  return static_cast<int>(Guarded(song, [&]() -> long {
    if (unit < 0 || unit >= song->engine.unit_count) {
      return Fail(song, QEL_ERROR_RANGE,
                  "unit " + std::to_string(unit) + " does not exist; the song has units 0.." +
                      std::to_string(song->engine.unit_count - 1));
    }
    std::vector<int>& units = song->*list;
    units.erase(std::remove(units.begin(), units.end(), unit), units.end());
    if (on != 0) units.push_back(unit);
    return SeekTo(song, song->position);
  }));
}

}  // namespace

extern "C" {

const char* qel_error_text(int code) {
  switch (code) {
    case QEL_OK:
      return "no error";
    case QEL_ERROR_NULL:
      return "a NULL argument";
    case QEL_ERROR_RANGE:
      return "an argument out of range";
    case QEL_ERROR_IO:
      return "a file that cannot be read";
    case QEL_ERROR_MODULE:
      return "not a valid module or song source";
    case QEL_ERROR_MEMORY:
      return "out of memory";
    case QEL_ERROR_INTERNAL:
      return "an internal error";
    default:
      return "an unknown error code";
  }
}

const char* qel_version(void) { return kVersion.data(); }

qel_song* qel_open_file(const char* path, char* error, size_t error_size) {
  if (path == nullptr) {
    CopyMessage("qel_open_file: the path is NULL", error, error_size);
    return nullptr;
  }
  if (*path == '\0') {
    CopyMessage("qel_open_file: the path is empty", error, error_size);
    return nullptr;
  }
  return OpenGuarded(qel::IsSongSource(path), error, error_size,
                     [&](qel::LoadError* e) { return qel::LoadSong(path, e); });
}

qel_song* qel_open_memory(const void* data, size_t size, char* error, size_t error_size) {
  if (data == nullptr && size > 0) {
    CopyMessage("qel_open_memory: the data is NULL", error, error_size);
    return nullptr;
  }
  return OpenGuarded(false, error, error_size, [&](qel::LoadError* e) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return qel::LoadModuleBytes(std::vector<std::uint8_t>(bytes, bytes + size), "module in memory", e);
  });
}

qel_song* qel_open_source(const char* text, size_t size, const char* name, char* error, size_t error_size) {
  if (text == nullptr && size > 0) {
    CopyMessage("qel_open_source: the text is NULL", error, error_size);
    return nullptr;
  }
  return OpenGuarded(true, error, error_size, [&](qel::LoadError* e) {
    return qel::LoadSongText(std::string_view(text == nullptr ? "" : text, size), name ? name : "song.toml", e);
  });
}

qel_song* qel_open_builtin(char* error, size_t error_size) {
  return OpenGuarded(false, error, error_size, [&](qel::LoadError* e) { return qel::LoadSong("", e); });
}

void qel_close(qel_song* song) { delete song; }

int qel_error_code(const qel_song* song) { return song == nullptr ? QEL_ERROR_NULL : song->error; }

const char* qel_error_message(const qel_song* song) {
  return song == nullptr ? qel_error_text(QEL_ERROR_NULL) : song->message.c_str();
}

int64_t qel_frames(const qel_song* song) { return song == nullptr ? -1 : song->total_frames; }
int qel_rows(const qel_song* song) { return song == nullptr ? -1 : song->loaded->module.song_length; }
int qel_tempo(const qel_song* song) { return song == nullptr ? -1 : song->loaded->module.tempo; }
int qel_lines_per_beat(const qel_song* song) { return song == nullptr ? -1 : song->loaded->module.lines_per_beat; }
int qel_sample_rate(const qel_song* song) { return song == nullptr ? -1 : qel::kSampleRate; }
int qel_unit_count(const qel_song* song) { return song == nullptr ? -1 : song->loaded->module.unit_count; }

int64_t qel_frame_of_row(const qel_song* song, int64_t row) {
  return song == nullptr || row < 0 ? -1 : qel::FrameOfRow(song->loaded->module, row);
}

const char* qel_tag(const qel_song* song, const char* key) {
  if (song == nullptr || key == nullptr) return nullptr;
  const qel::SoundTags& tags = song->loaded->tags;
  if (std::strcmp(key, "title") == 0) return tags.title.c_str();
  if (std::strcmp(key, "artist") == 0) return tags.artist.c_str();
  if (std::strcmp(key, "comment") == 0) return tags.comment.c_str();
  return nullptr;
}

int qel_unit_info(const qel_song* song, int unit, qel_unit* info) {
  if (song == nullptr || info == nullptr) return QEL_ERROR_NULL;
  const int count = song->loaded->module.unit_count;
  if (unit < 0 || unit >= count) return QEL_ERROR_RANGE;
  const auto i = static_cast<std::size_t>(unit);
  const qel::UnitBlock& block = song->loaded->module.units[i];
  info->index = unit;
  info->type = block.type;
  info->type_name = song->units[i].type_name.c_str();
  info->name = song->units[i].name.c_str();
  info->voices = qel::UnitType(block.type).voiced ? block.voices : 0;
  info->renders = song->engine.units[i] != nullptr ? 1 : 0;
  return QEL_OK;
}

int qel_warning_count(const qel_song* song) { return song == nullptr ? -1 : static_cast<int>(song->warnings.size()); }

const char* qel_warning(const qel_song* song, int index) {
  if (song == nullptr || index < 0 || static_cast<std::size_t>(index) >= song->warnings.size()) return nullptr;
  return song->warnings[static_cast<std::size_t>(index)].c_str();
}

int qel_route_count(const qel_song* song) { return song == nullptr ? -1 : static_cast<int>(song->routes.size()); }

int qel_route_info(const qel_song* song, int route, qel_route* info) {
  if (song == nullptr || info == nullptr) return QEL_ERROR_NULL;
  if (route < 0 || static_cast<std::size_t>(route) >= song->routes.size()) return QEL_ERROR_RANGE;
  const qel::Route& r = song->routes[static_cast<std::size_t>(route)];
  info->source = r.source;
  info->destination = r.destination;
  info->amount = r.amount;
  return QEL_OK;
}

long qel_render_s16(qel_song* song, int16_t* interleaved, long frames) {
  return Render<int16_t>(song, interleaved, nullptr, frames);
}

long qel_render_f32(qel_song* song, float* interleaved, long frames) {
  return Render<float>(song, interleaved, nullptr, frames);
}

long qel_render_stems_s16(qel_song* song, int16_t* mix, int16_t* const* units, long frames) {
  if (song != nullptr && units == nullptr) return Fail(song, QEL_ERROR_NULL, "no unit buffers");
  return Render<int16_t>(song, mix, units, frames);
}

long qel_render_stems_f32(qel_song* song, float* mix, float* const* units, long frames) {
  if (song != nullptr && units == nullptr) return Fail(song, QEL_ERROR_NULL, "no unit buffers");
  return Render<float>(song, mix, units, frames);
}

int64_t qel_position(const qel_song* song) { return song == nullptr ? -1 : song->position; }

int64_t qel_frames_with_tail(const qel_song* song) {
  if (song == nullptr) return -1;
  const qel::SongModule& module = song->loaded->module;
  return song->total_frames + qel::FullTailRows(module, song->tail.tail_frames) * qel::FinalRowLength(module);
}

int qel_set_tail(qel_song* song, double seconds, int full) {
  if (song == nullptr) return QEL_ERROR_NULL;
  if (!(seconds >= 0.0 && seconds <= kMaxTailSeconds)) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return Fail(song, QEL_ERROR_RANGE, std::string("a tail of ") + text + " seconds is outside 0..3600");
  }
  song->tail.tail_frames = static_cast<std::int64_t>(std::ceil(seconds * qel::kSampleRate));
  song->tail.full_tail = full != 0;
  // The rows' loudness so far decides where the tail ends: the song renders
  // again to the position (or to the new end, if that comes first).
  return static_cast<int>(Guarded(song, [&]() -> long { return SeekTo(song, song->position); }));
}

int qel_seek_frame(qel_song* song, int64_t frame) {
  if (song == nullptr) return QEL_ERROR_NULL;
  const std::int64_t end = qel_frames_with_tail(song);
  if (frame < 0 || frame > end) {
    return Fail(song, QEL_ERROR_RANGE,
                "frame " + std::to_string(frame) + " is outside the song's 0.." + std::to_string(end));
  }
  return static_cast<int>(Guarded(song, [&]() -> long { return SeekTo(song, frame); }));
}

int qel_seek_row(qel_song* song, int64_t row) {
  if (song == nullptr) return QEL_ERROR_NULL;
  const int rows = song->loaded->module.song_length;
  if (row < 0 || row > rows) {
    return Fail(song, QEL_ERROR_RANGE,
                "row " + std::to_string(row) + " is outside the song's 0.." + std::to_string(rows));
  }
  return static_cast<int>(
      Guarded(song, [&]() -> long { return SeekTo(song, qel::FrameOfRow(song->loaded->module, row)); }));
}

int qel_mute(qel_song* song, int unit, int on) { return SetSilence(song, &qel_song::muted, unit, on); }
int qel_solo(qel_song* song, int unit, int on) { return SetSilence(song, &qel_song::soloed, unit, on); }

int qel_set_threads(qel_song* song, int threads) {
  if (song == nullptr) return QEL_ERROR_NULL;
  if (threads < 1 || threads > kMaxThreads) {
    return Fail(song, QEL_ERROR_RANGE,
                "threads " + std::to_string(threads) + " is outside 1.." + std::to_string(kMaxThreads));
  }
  // Rows made ahead on the old count have moved the units past the
  // position: the song renders again to it on the new count.
  song->threads = threads;
  return static_cast<int>(Guarded(song, [&]() -> long { return SeekTo(song, song->position); }));
}

const char* qel_column_reference_json(void) {
  // Built once; the text never changes after.
  static const std::string text = qel::ColumnReferenceJson(std::nullopt);
  return text.c_str();
}

}  // extern "C"
