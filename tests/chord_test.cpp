// Chord names and transposition: the notes each chord spelling gives, checked
// against the notes written by name, and the ends of the named range.
#include "song/chord.h"

#include <gtest/gtest.h>

#include "song/song_columns.h"

namespace qel {
namespace {

// Joins the note names with single spaces, in the order given, so one string comparison checks
// pitch, order and count together. An empty list gives an empty string.
std::string Spelled(const std::vector<std::uint8_t>& notes) {
  std::string s;
  for (const std::uint8_t n : notes) s += (s.empty() ? "" : " ") + NoteName(n);
  return s;
}

TEST(ChordTest, EachSpellingGivesItsNotesLowestFirst) {
  struct Case {
    const char* chord;
    const char* notes;
  };
  // The octave belongs to the written root letter, before its accidental: `Cb:4` is one semitone
  // under C-4 and so starts at B-3. Flats come back spelled as sharps: `Bbm:2` is A#2, then 3 and
  // 7 semitones up, C#3 and F-3.
  const Case cases[] = {
      {"C:4", "C-4 E-4 G-4"},
      {"Am:3", "A-3 C-4 E-4"},
      {"am:3", "A-3 C-4 E-4"},
      {"Bbm:2", "A#2 C#3 F-3"},
      {"F#dim:3", "F#3 A-3 C-4"},
      {"Caug:4", "C-4 E-4 G#4"},
      {"Dsus2:4", "D-4 E-4 A-4"},
      {"Dsus4:4", "D-4 G-4 A-4"},
      {"E5:2", "E-2 B-2"},
      {"G7:3", "G-3 B-3 D-4 F-4"},
      {"Cmaj7:4", "C-4 E-4 G-4 B-4"},
      {"Dm7:3", "D-3 F-3 A-3 C-4"},
      {"Bm7b5:3", "B-3 D-4 F-4 A-4"},
      {"Bdim7:3", "B-3 D-4 F-4 G#4"},
      {"C9:3", "C-3 E-3 G-3 A#3 D-4"},
      // A bass of the chord's own is moved below the root, not doubled; any
      // other is added below.
      {"F/A:3", "A-2 F-3 C-4"},
      {"C/E:4", "E-3 C-4 G-4"},
      {"C/D:3", "D-2 C-3 E-3 G-3"},
      {"Am/G:3", "G-3 A-3 C-4 E-4"},
      {"A/C#:3", "C#3 A-3 E-4"},
      {"Cb:4", "B-3 D#4 F#4"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> notes;
    std::string error;
    // A failed parse ends the whole test here, since there would be no notes worth comparing; the
    // message carries the parser's own error.
    ASSERT_TRUE(ParseChord(c.chord, &notes, &error)) << c.chord << ": " << error;
    EXPECT_EQ(Spelled(notes), c.notes) << c.chord;
  }
}

TEST(ChordTest, WhatIsNoChordSaysWhy) {
  struct Case {
    const char* token;
    const char* error;
  };
  // The last two rows overrun the range by chord tones: `G7:9` fits G-9 and B-9, but its D falls
  // in octave 10; `C/B:0` needs a B under C-0.
  const Case cases[] = {
      {"Am:", "\"Am:\" is no chord: expected the root's octave 0..9 after the `:`"},
      {"Am:10", "\"Am:10\" is no chord: expected the root's octave 0..9"},
      {"H:3", "\"H:3\" is no chord: expected a root note A..G"},
      {"Cmj7:4", "\"Cmj7:4\": unknown chord quality \"mj7\"; expected one of: (none), m, 5, dim, aug"},
      {"F/H:3", "\"F/H:3\" is no chord: expected a bass note A..G"},
      {"F/Ab7:3", "\"F/Ab7:3\" is no chord: expected a bass note A..G"},
      {"G7:9", "\"G7:9\" reaches past B-9, the highest note"},
      {"C/B:0", "\"C/B:0\": its bass note would lie below C-0, the lowest note"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> notes;
    std::string error;
    EXPECT_FALSE(ParseChord(c.token, &notes, &error)) << c.token;
    // Compares only as many characters as the expected text has, so a row may stop early, as the
    // list of qualities does after `aug`.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.token;
  }
}

TEST(ChordTest, TransposedNotesStayInTheNamedRange) {
  // Dereferences the parse result unchecked, so each `from` must be a valid note name.
  const auto note = [](const char* name) { return *ParseNoteName(name); };
  struct Case {
    const char* from;
    int semitones;
    const char* to;  // empty: out of range
  };
  // Ten octaves of 12 make 120 notes, so 119 semitones is the widest move that fits.
  const Case cases[] = {
      {"A-4", 3, "C-5"},   {"C-5", -1, "B-4"},   {"A-4", -12, "A-3"}, {"F#3", 0, "F#3"},
      {"C-0", 119, "B-9"}, {"B-9", -119, "C-0"}, {"B-9", 1, ""},      {"C-0", -1, ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::uint8_t> moved = TransposedNote(note(c.from), c.semitones);
    EXPECT_EQ(moved ? NoteName(*moved) : std::string(), c.to) << c.from << " " << c.semitones;
  }
  // A byte no name fits has no note to move.
  EXPECT_FALSE(TransposedNote(0x4D, 1).has_value());
  EXPECT_FALSE(TransposedNote(0x01, 12).has_value());
}

}  // namespace
}  // namespace qel
