// Loading a song: reading, compiling and checking it.
#include "app/song_source.h"

#include <tuple>

#include "app/render_part.h"
#include "platform/files.h"
#include "song/builtin_module.h"
#include "song/song_compiler.h"

namespace qel {
namespace {

// The checked view of the song's bytes; false with `error` naming the song.
bool CheckModule(LoadedSong& song, LoadError* error) {
  // The module is a view into song.bytes, so the bytes must already sit in the song itself before
  // this runs; replacing or resizing them afterwards would leave the view dangling.
  ModuleError module_error;
  std::optional<SongModule> module = ReadModule(song.bytes, &module_error);
  if (!module) {
    *error = LoadError{false, false, song.name + ": " + module_error.message};
    return false;
  }
  song.module = std::move(*module);
  return true;
}

}  // namespace

bool ApplyUnitChoice(LoadedSong& song, const UnitChoice& choice, LoadError* error) {
  if (choice.solo.empty() && choice.mute.empty()) return true;
  std::vector<int> solo;
  std::vector<int> mute;
  // Solo words are resolved before mute words, and the first that names no unit ends the call, so
  // a bad word in both lists is reported under --solo.
  for (const auto& [words, units, flag] :
       {std::tuple{&choice.solo, &solo, "--solo"}, std::tuple{&choice.mute, &mute, "--mute"}}) {
    for (const std::string& word : *words) {
      std::string why;
      const std::optional<int> unit = UnitNamed(song.module, song.unit_names, word, &why);
      if (!unit) {
        *error = LoadError{false, false, std::string(flag) + ": " + why};
        return false;
      }
      units->push_back(*unit);
    }
  }
  // Reached only once each word has resolved, so a failed choice leaves the routes as they were
  // read.
  SilenceRoutes(song.module, SilencedUnits(song.module, solo, mute));
  return true;
}

// The length test refuses a bare ".toml", which is exactly five characters; "a.toml" passes, and
// "a.TOML" does not, as the match is case-sensitive.
bool IsSongSource(const std::string& path) { return path.size() > 5 && path.ends_with(".toml"); }

std::unique_ptr<LoadedSong> LoadModuleBytes(std::vector<std::uint8_t> bytes, const std::string& name,
                                            LoadError* error) {
  auto song = std::make_unique<LoadedSong>();
  song->name = name;
  song->bytes = std::move(bytes);
  if (!CheckModule(*song, error)) return nullptr;
  return song;
}

std::unique_ptr<LoadedSong> LoadSongText(std::string_view text, const std::string& path, LoadError* error) {
  auto song = std::make_unique<LoadedSong>();
  song->name = path;
  // A SongError's text is passed on as it stands, while other exceptions get the path put in
  // front.
  try {
    CompiledSong compiled = CompileNamedSong(text, path);
    song->bytes = std::move(compiled.bytes);
    song->unit_names = std::move(compiled.unit_names);
    song->source_warnings = std::move(compiled.warnings);
    song->notes = std::move(compiled.notes);
    // Tags come from the text, not from the compiled bytes; an exception here fails the load just
    // as one from compiling does.
    song->tags = ReadSongTags(text, path);
  } catch (const SongError& e) {
    *error = LoadError{false, false, e.what()};
    return nullptr;
  } catch (const std::exception& e) {
    *error = LoadError{false, false, path + ": " + e.what()};
    return nullptr;
  }
  if (!CheckModule(*song, error)) return nullptr;
  return song;
}

std::unique_ptr<LoadedSong> LoadSong(const std::string& path, LoadError* error, const UnitChoice& choice,
                                     bool regular_only) {
  std::unique_ptr<LoadedSong> song;
  if (path.empty()) {
    const std::span<const std::uint8_t> builtin = BuiltinModule();
    // The built-in bytes are copied because a LoadedSong owns the bytes its module views.
    song = LoadModuleBytes(std::vector<std::uint8_t>(builtin.begin(), builtin.end()), "built-in song", error);
  } else {
    const std::string name = path == "-" ? "standard input" : path;
    std::vector<std::uint8_t> bytes;
    std::string reason;
    bool too_large = false;
    const bool read =
        regular_only ? ReadRegularFile(path, &bytes, &reason) : ReadWholeFile(path, &bytes, &reason, &too_large);
    if (!read) {
      *error = LoadError{true, too_large, name + ": " + reason};
      return nullptr;
    }
    // "-" does not end in ".toml", so standard input is taken as module bytes. The text view
    // borrows `bytes`, which outlives the call.
    song = IsSongSource(path)
               ? LoadSongText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path, error)
               : LoadModuleBytes(std::move(bytes), name, error);
  }
  // A null song means the loader has already set `error`, so the choice must not be tried on it.
  if (song == nullptr || !ApplyUnitChoice(*song, choice, error)) return nullptr;
  return song;
}

std::string UnitWord(const LoadedSong& song, int unit) {
  // A negative unit becomes a huge index here, fails the bounds test and is written as its number.
  const auto at = static_cast<std::size_t>(unit);
  return at < song.unit_names.size() && !song.unit_names[at].empty() ? song.unit_names[at] : std::to_string(unit);
}

bool NamesUnit(const LoadedSong& song, const std::string& word, int unit) {
  std::string why;
  // An empty optional equals no int, so a word that names no unit gives false; the reason in `why`
  // is dropped.
  return UnitNamed(song.module, song.unit_names, word, &why) == unit;
}

std::unique_ptr<const LoadedSong> WithUnits(const LoadedSong& song, const UnitChoice& choice, LoadError* error) {
  // Everything but `module` is copied: the other song's module views that song's bytes, so this
  // one is read afresh from the copy's own.
  auto copy = std::make_unique<LoadedSong>();
  copy->name = song.name;
  copy->bytes = song.bytes;
  copy->unit_names = song.unit_names;
  copy->tags = song.tags;
  copy->source_warnings = song.source_warnings;
  copy->notes = song.notes;
  if (!CheckModule(*copy, error) || !ApplyUnitChoice(*copy, choice, error)) return nullptr;
  return copy;
}

}  // namespace qel
