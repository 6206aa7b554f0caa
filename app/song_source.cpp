// Loading the song to play.
#include "app/song_source.h"

#include <tuple>

#include "app/render_part.h"
#include "platform/files.h"
#include "song/builtin_module.h"
#include "song/song_compiler.h"

namespace qel {

namespace {

// Reads the module in `song`'s bytes and silences the units `choice` asks
// to; `name` is the song's in messages.
std::unique_ptr<const LoadedSong> Checked(std::unique_ptr<LoadedSong> song, const std::string& name,
                                          const UnitChoice& choice, LoadError* error) {
  ModuleError module_error;
  std::optional<SongModule> module = ReadModule(song->bytes, &module_error);
  if (!module) {
    *error = LoadError{false, name + ": " + module_error.message};
    return nullptr;
  }
  song->module = std::move(*module);
  if (!choice.solo.empty() || !choice.mute.empty()) {
    std::vector<int> solo;
    std::vector<int> mute;
    for (const auto& [words, units, flag] :
         {std::tuple{&choice.solo, &solo, "--solo"}, std::tuple{&choice.mute, &mute, "--mute"}}) {
      for (const std::string& word : *words) {
        std::string why;
        const std::optional<int> unit = UnitNamed(song->module, song->unit_names, word, &why);
        if (!unit) {
          *error = LoadError{false, std::string(flag) + ": " + why};
          return nullptr;
        }
        units->push_back(*unit);
      }
    }
    SilenceRoutes(song->module, SilencedUnits(song->module, solo, mute));
  }
  return song;
}

}  // namespace

bool IsSongSource(const std::string& path) { return path.size() > 5 && path.ends_with(".toml"); }

std::unique_ptr<const LoadedSong> LoadSong(const std::string& path, LoadError* error, const UnitChoice& choice,
                                           bool regular_only) {
  auto song = std::make_unique<LoadedSong>();
  if (path.empty()) {
    const std::span<const std::uint8_t> builtin = BuiltinModule();
    song->bytes.assign(builtin.begin(), builtin.end());
  } else {
    std::string reason;
    const bool read =
        regular_only ? ReadRegularFile(path, &song->bytes, &reason) : ReadWholeFile(path, &song->bytes, &reason);
    if (!read) {
      *error = LoadError{true, path + ": " + reason};
      return nullptr;
    }
    if (IsSongSource(path)) {
      try {
        const std::string text(song->bytes.begin(), song->bytes.end());
        CompiledSong compiled = CompileNamedSong(text, path);
        song->bytes = std::move(compiled.bytes);
        song->unit_names = std::move(compiled.unit_names);
      } catch (const SongError& e) {
        *error = LoadError{false, e.what()};
        return nullptr;
      } catch (const std::exception& e) {
        *error = LoadError{false, path + ": " + e.what()};
        return nullptr;
      }
    }
  }
  return Checked(std::move(song), path.empty() ? std::string("built-in song") : path, choice, error);
}

std::string UnitWord(const LoadedSong& song, int unit) {
  const auto at = static_cast<std::size_t>(unit);
  return at < song.unit_names.size() && !song.unit_names[at].empty() ? song.unit_names[at] : std::to_string(unit);
}

bool NamesUnit(const LoadedSong& song, const std::string& word, int unit) {
  std::string why;
  return UnitNamed(song.module, song.unit_names, word, &why) == unit;
}

std::unique_ptr<const LoadedSong> WithUnits(const LoadedSong& song, const UnitChoice& choice, LoadError* error) {
  auto copy = std::make_unique<LoadedSong>();
  copy->bytes = song.bytes;
  copy->unit_names = song.unit_names;
  return Checked(std::move(copy), "song", choice, error);
}

}  // namespace qel
