// The engine's entry points for the web build: a song is loaded from module
// bytes or compiled from a song source, then rendered one row at a time into
// 16-bit samples, the rows qelwav writes to its WAV file after the header.
//
// Each song has its own module instance on the web side (the random source
// and the noise cursor are the instance's own), so one instance renders one
// song at a time and a render always starts from a fresh source.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/render_part.h"
#include "app/renderer.h"
#include "app/song_position.h"
#include "app/wav_header.h"
#include "dsp/random_source.h"
#include "engine/song_engine.h"
#include "engine/song_module.h"
#include "engine/unit_types.h"
#include "platform/audio_device.h"
#include "song/song_compiler.h"
#include "song/song_decompiler.h"

namespace {

// Notes which units sent something in the row just rendered.
class SentUnits : public qel::RowObserver {
 public:
  void UnitRendered(int unit, const qel::StereoFrame*, int) override { flags[static_cast<std::size_t>(unit)] = 1; }
  std::vector<std::uint8_t> flags;
};

struct WebSong {
  // What was loaded.
  std::vector<std::uint8_t> bytes;
  std::optional<qel::SongModule> module;
  std::vector<std::string> unit_names;
  std::vector<std::string> warnings;
  // The last failure: "file:line:column: message" for a source (line and
  // column from 1), otherwise the module's message; line 0 when it has none.
  std::string error;
  int error_line = 0;
  int error_column = 0;
  // The render.
  qel::AudioDevice device;
  qel::SongEngine engine;
  SentUnits sent;
  int rows_done = 0;
  std::vector<qel::StereoFrame> mix;
  std::vector<std::uint8_t> samples;  // the last row's 16-bit samples
  std::vector<std::uint8_t> header;
  std::string source;  // qw_decompile's
};

bool Fail(WebSong* song, const std::string& message, int line = 0, int column = 0) {
  song->error = message;
  song->error_line = line;
  song->error_column = column;
  return false;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE WebSong* qw_new() { return new WebSong(); }
EMSCRIPTEN_KEEPALIVE void qw_delete(WebSong* song) { delete song; }

// Loads a module (is_source 0) or compiles a song source read from `path`,
// whose samples the file system holds beside it. 1 on success; 0 with the
// error set.
EMSCRIPTEN_KEEPALIVE int qw_load(WebSong* song, const std::uint8_t* data, int size, int is_source, const char* path) {
  song->module.reset();
  song->unit_names.clear();
  song->error.clear();
  song->error_line = 0;
  song->error_column = 0;
  if (is_source != 0) {
    try {
      qel::CompiledSong compiled = qel::CompileNamedSong(
          std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)), path);
      song->bytes = std::move(compiled.bytes);
      song->unit_names = std::move(compiled.unit_names);
    } catch (const qel::SongError& e) {
      return Fail(song, e.what(), e.line(), e.column());
    } catch (const std::exception& e) {
      return Fail(song, std::string(path) + ": " + e.what());
    }
  } else {
    song->bytes.assign(data, data + size);
  }
  qel::ModuleError module_error;
  song->module = qel::ReadModule(song->bytes, &module_error);
  if (!song->module) return Fail(song, std::string(path) + ": " + module_error.message);
  song->warnings = song->module->warnings;
  return 1;
}

// The song source of a loaded module, its samples written into `dir` (which
// exists) under the names the source gives them; null with the error set
// when a sample cannot be written.
EMSCRIPTEN_KEEPALIVE const char* qw_decompile(WebSong* song, const char* dir) {
  qel::DecompiledSong decompiled = qel::DecompileModule(*song->module, qel::DecompileOptions{});
  for (const qel::SongFile& file : decompiled.samples) {
    const std::string path = std::string(dir) + "/" + file.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(file.bytes.data(), 1, file.bytes.size(), f) == file.bytes.size();
    const bool closed = f != nullptr && std::fclose(f) == 0;
    if (!written || !closed) {
      Fail(song, path + ": cannot write the sample");
      return nullptr;
    }
  }
  song->source = std::move(decompiled.text);
  return song->source.c_str();
}

// Silences the routes of the muted units and, with any solo, of every
// instrument neither soloed nor downstream of a soloed one. Call before
// qw_start.
EMSCRIPTEN_KEEPALIVE void qw_choose(WebSong* song, const int* solo, int solo_count, const int* mute, int mute_count) {
  qel::SilenceRoutes(*song->module, qel::SilencedUnits(*song->module, std::vector<int>(solo, solo + solo_count),
                                                       std::vector<int>(mute, mute + mute_count)));
}

// Builds the engine at row 0 with a fresh random source. 1 on success.
EMSCRIPTEN_KEEPALIVE int qw_start(WebSong* song) {
  qel::RestartRandomSource();
  if (!qel::StartEngine(song->engine, song->device, *song->module)) return Fail(song, "the engine did not start");
  for (const std::string& warning : song->engine.warnings) song->warnings.push_back(warning);
  song->sent.flags.assign(static_cast<std::size_t>(song->module->unit_count), 0);
  song->engine.observer = &song->sent;
  song->rows_done = 0;
  song->mix.assign(qel::kUnitBufferFrames, qel::StereoFrame{0.0f, 0.0f});
  song->samples.assign(static_cast<std::size_t>(qel::kUnitBufferFrames) * 4, 0);
  return 1;
}

// Renders the next row into qw_samples: its frames, 0 past the last row.
EMSCRIPTEN_KEEPALIVE int qw_render_row(WebSong* song) {
  if (song->rows_done >= song->engine.song_length) return 0;
  std::fill(song->sent.flags.begin(), song->sent.flags.end(), 0);
  const int frames = qel::AdvanceRow(song->engine, song->mix.data());
  qel::EncodeRow(qel::SampleFormat::kPcm16, song->engine.master.volume(), song->mix.data(), frames,
                 song->samples.data(), nullptr, song->rows_done);
  song->rows_done += 1;
  return frames;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* qw_samples(WebSong* song) { return song->samples.data(); }
// Per unit, 1 when it sent something in the last row.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* qw_sent_units(WebSong* song) { return song->sent.flags.data(); }

// The 44-byte header of a 16-bit WAV of `frames` frames.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* qw_wav_header(WebSong* song, int frames) {
  song->header = qel::WavHeader(qel::SampleFormat::kPcm16, static_cast<std::uint32_t>(frames));
  return song->header.data();
}
EMSCRIPTEN_KEEPALIVE int qw_wav_header_size(WebSong* song) { return static_cast<int>(song->header.size()); }

EMSCRIPTEN_KEEPALIVE const char* qw_error(WebSong* song) { return song->error.c_str(); }
EMSCRIPTEN_KEEPALIVE int qw_error_line(WebSong* song) { return song->error_line; }
EMSCRIPTEN_KEEPALIVE int qw_error_column(WebSong* song) { return song->error_column; }
EMSCRIPTEN_KEEPALIVE int qw_warning_count(WebSong* song) { return static_cast<int>(song->warnings.size()); }
EMSCRIPTEN_KEEPALIVE const char* qw_warning(WebSong* song, int i) {
  return song->warnings[static_cast<std::size_t>(i)].c_str();
}

// The song's facts.
EMSCRIPTEN_KEEPALIVE int qw_rows(WebSong* song) { return song->module->song_length; }
EMSCRIPTEN_KEEPALIVE int qw_rows_per_bar(WebSong* song) { return qel::RowsPerBar(*song->module); }
EMSCRIPTEN_KEEPALIVE double qw_frames(WebSong* song) { return static_cast<double>(qel::TotalFrames(*song->module)); }
EMSCRIPTEN_KEEPALIVE int qw_tempo(WebSong* song) { return song->module->tempo; }
EMSCRIPTEN_KEEPALIVE int qw_unit_count(WebSong* song) { return song->module->unit_count; }
EMSCRIPTEN_KEEPALIVE const char* qw_unit_type(WebSong* song, int unit) {
  return qel::UnitType(song->module->unit_types[static_cast<std::size_t>(unit)]).class_name.data();
}
// The source's name for a unit; "" for a module's.
EMSCRIPTEN_KEEPALIVE const char* qw_unit_name(WebSong* song, int unit) {
  const auto u = static_cast<std::size_t>(unit);
  return u < song->unit_names.size() ? song->unit_names[u].c_str() : "";
}

}  // extern "C"
