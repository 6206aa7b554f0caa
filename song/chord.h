// Chord cells and transposition of song sources: a chord name read into the
// NoteBytes its voices play, and a NoteByte moved by semitones, both kept to
// the notes a source can name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// True for a token a note column reads as a chord: one with a `:` before its
// octave digit ("Am:3").
bool IsChordToken(std::string_view token);

// Reads a chord cell: a root (a letter A..G, then `#` or `b` or nothing), a
// quality, an optional `/` and bass note, `:` and the root's octave digit
// 0..9, the octave of the note names (A-4 = 440 Hz): "Am:3", "F/A:3",
// "Cmaj7:4", "G7:3", "Dsus4:4". The notes come lowest first: the bass (the
// nearest note of its name below the root, the chord's own note of that name
// then left out above it), then the root and the chord's other notes above
// it in close position. On a token that is no chord, or a note past the
// named range, returns false and says why in `error`.
bool ParseChord(std::string_view token, std::vector<std::uint8_t>* notes, std::string* error);

// The chord qualities ParseChord knows, as the reference lists them: "(none),
// m, 5, dim, ..." for messages.
std::string ChordQualities();

// `note` moved by `semitones`; nullopt when `note` has no name or the moved
// note would leave the named range C-0..B-9.
std::optional<std::uint8_t> TransposedNote(std::uint8_t note, int semitones);

}  // namespace qel
