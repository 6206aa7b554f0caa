// What the web build adds to the C API (include/qel/qel.h), whose functions
// the page's worker and render.mjs call: the song source of a module, for
// the page's editor; and the built-in song's place, which the web build
// leaves empty because the page compiles the built-in song from its source
// (song/builtin.toml and its samples, the same module bytes).
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/song_module.h"
#include "song/builtin_module.h"
#include "song/song_decompiler.h"

namespace qel {

std::span<const std::uint8_t> BuiltinModule() { return {}; }

}  // namespace qel

namespace {

// A decompiled source, or the reason there is none.
struct Decompiled {
  std::string text;
  std::string error;
};

}  // namespace

extern "C" {

// A holder for decompiled text and its error.
EMSCRIPTEN_KEEPALIVE Decompiled* qelweb_decompiled_new() { return new Decompiled(); }
EMSCRIPTEN_KEEPALIVE void qelweb_decompiled_delete(Decompiled* result) { delete result; }
EMSCRIPTEN_KEEPALIVE const char* qelweb_decompiled_error(const Decompiled* result) { return result->error.c_str(); }

// The song source of module bytes, which compiles back to them, with its
// samples written into `dir` (which exists) under the names the source gives
// them. Returns the text, or null with qelweb_decompiled_error() saying why.
// The text lives until the next call on `result`.
EMSCRIPTEN_KEEPALIVE const char* qelweb_decompile(Decompiled* result, const std::uint8_t* data, int size,
                                                  const char* dir) {
  result->text.clear();
  result->error.clear();
  qel::ModuleError module_error;
  const std::optional<qel::SongModule> module =
      qel::ReadModule(std::span<const std::uint8_t>(data, static_cast<std::size_t>(size)), &module_error);
  if (!module) {
    result->error = module_error.message;
    return nullptr;
  }
  qel::DecompiledSong decompiled = qel::DecompileModule(*module, qel::DecompileOptions{});
  for (const qel::SongFile& file : decompiled.samples) {
    const std::string path = std::string(dir) + "/" + file.name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(file.bytes.data(), 1, file.bytes.size(), f) == file.bytes.size();
    const bool closed = f != nullptr && std::fclose(f) == 0;
    if (!written || !closed) {
      result->error = path + ": cannot write the sample";
      return nullptr;
    }
  }
  result->text = std::move(decompiled.text);
  return result->text.c_str();
}

}  // extern "C"
