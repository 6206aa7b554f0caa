// Chord names and transposition over NoteBytes.
#include "song/chord.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "song/song_columns.h"

namespace qel {
namespace {

// A chord quality and the semitones of its notes above the root, lowest
// first; the root itself is 0.
struct Quality {
  std::string_view name;
  std::array<int, 5> intervals;
  int count;
};

// The usual chord symbols; longer names first where one begins another, so
// the first that matches the whole rest of the name is the one meant.
constexpr Quality kQualities[] = {
    {"", {0, 4, 7}, 3},
    {"m", {0, 3, 7}, 3},
    {"5", {0, 7}, 2},
    {"dim", {0, 3, 6}, 3},
    {"aug", {0, 4, 8}, 3},
    {"sus2", {0, 2, 7}, 3},
    {"sus4", {0, 5, 7}, 3},
    {"6", {0, 4, 7, 9}, 4},
    {"m6", {0, 3, 7, 9}, 4},
    {"7", {0, 4, 7, 10}, 4},
    {"maj7", {0, 4, 7, 11}, 4},
    {"m7", {0, 3, 7, 10}, 4},
    {"mmaj7", {0, 3, 7, 11}, 4},
    {"dim7", {0, 3, 6, 9}, 4},
    {"m7b5", {0, 3, 6, 10}, 4},
    {"7sus4", {0, 5, 7, 10}, 4},
    {"add9", {0, 4, 7, 14}, 4},
    {"9", {0, 4, 7, 10, 14}, 5},
    {"maj9", {0, 4, 7, 11, 14}, 5},
    {"m9", {0, 3, 7, 10, 14}, 5},
};

// Semitones in an octave, and the NoteByte's layout: octave in the high
// nibble, semitone 1 (C) .. 12 (B) in the low.
constexpr int kOctave = 12;

// A note letter with its accidental, "A", "F#", "Bb", read from the front of
// `text` as ParseNoteName reads it in the octave `digit`; the characters
// taken go in `used`.
std::optional<std::uint8_t> NoteAt(std::string_view text, char digit, std::size_t* used) {
  if (text.empty()) return std::nullopt;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'G') return std::nullopt;
  const bool accidental = text.size() > 1 && (text[1] == '#' || text[1] == 'b');
  *used = accidental ? 2 : 1;
  const char name[3] = {letter, accidental ? text[1] : '-', digit};
  return ParseNoteName(std::string_view(name, 3));
}

}  // namespace

bool IsChordToken(std::string_view token) {
  const std::size_t colon = token.rfind(':');
  return colon != std::string_view::npos && colon > 0;
}

std::string ChordQualities() {
  std::string s;
  for (const Quality& q : kQualities) s += (s.empty() ? "" : ", ") + (q.name.empty() ? "(none)" : std::string(q.name));
  return s;
}

std::optional<std::uint8_t> TransposedNote(std::uint8_t note, int semitones) {
  if (NoteName(note).empty()) return std::nullopt;
  const int step = kOctave * (note >> 4) + (note & 15) - 1 + semitones;
  if (step < 0) return std::nullopt;
  const int byte = 16 * (step / kOctave) + step % kOctave + 1;
  if (byte > 254 || NoteName(static_cast<std::uint8_t>(byte)).empty()) return std::nullopt;
  return static_cast<std::uint8_t>(byte);
}

bool ParseChord(std::string_view token, std::vector<std::uint8_t>* notes, std::string* error) {
  const std::string quoted = "\"" + std::string(token) + "\"";
  const std::size_t colon = token.rfind(':');
  const std::string_view octave = colon == std::string_view::npos ? std::string_view() : token.substr(colon + 1);
  if (octave.size() != 1 || !std::isdigit(static_cast<unsigned char>(octave[0]))) {
    *error = quoted + " is no chord: expected the root's octave 0..9 after the `:`, as in Am:3";
    return false;
  }
  const std::string_view name = token.substr(0, colon);
  std::size_t used = 0;
  const std::optional<std::uint8_t> root = NoteAt(name, octave[0], &used);
  if (!root) {
    *error = quoted + " is no chord: expected a root note A..G (with # or b) and an octave that names a note, as in " +
             "Am:3, F#m:3, Bb7:2";
    return false;
  }
  const std::size_t slash = name.find('/');
  const std::string_view quality = name.substr(used, slash == std::string_view::npos ? name.npos : slash - used);
  const Quality* q =
      std::find_if(std::begin(kQualities), std::end(kQualities), [&](const Quality& k) { return k.name == quality; });
  if (q == std::end(kQualities)) {
    *error = quoted + ": unknown chord quality \"" + std::string(quality) + "\"; expected one of: " + ChordQualities();
    return false;
  }
  notes->clear();
  for (int i = 0; i < q->count; ++i) {
    const std::optional<std::uint8_t> n = TransposedNote(*root, q->intervals[static_cast<std::size_t>(i)]);
    if (!n) {
      *error = quoted + " reaches past B-9, the highest note; expected a lower octave";
      return false;
    }
    notes->push_back(*n);
  }
  if (slash == std::string_view::npos) return true;
  std::size_t bass_used = 0;
  const std::string_view bass_name = name.substr(slash + 1);
  std::optional<std::uint8_t> bass = NoteAt(bass_name, octave[0], &bass_used);
  if (bass && bass_used != bass_name.size()) bass.reset();
  if (!bass) {
    *error = quoted + " is no chord: expected a bass note A..G (with # or b) after the `/`, as in F/A:3";
    return false;
  }
  // The bass note's name in the root's octave lies less than an octave from
  // the root; one octave down at most puts it below.
  if (*bass >= *root) bass = TransposedNote(*bass, -kOctave);
  if (!bass) {
    *error = quoted + ": its bass note would lie below C-0, the lowest note; expected a higher octave";
    return false;
  }
  const int bass_class = ((*bass >> 4) * kOctave + (*bass & 15)) % kOctave;
  std::erase_if(*notes, [&](std::uint8_t n) { return ((n >> 4) * kOctave + (n & 15)) % kOctave == bass_class; });
  notes->insert(notes->begin(), *bass);
  return true;
}

}  // namespace qel
