// What the player needs of the engine beyond its start-up, in one place so it
// follows the renderer's row step.
#pragma once

#include "engine/song_engine.h"

namespace qel {

// The next song row exactly as the renderer makes it (the engine's
// AdvanceRow), into `mix` (kUnitBufferFrames frames of room). Returns the
// row's frames.
int PlayNextRow(SongEngine& engine, StereoFrame* mix);

// The master volume the row just made is converted at.
std::uint8_t MasterVolume(const SongEngine& engine);

// Told of each unit's rendered buffer in a row (SongEngine::observer).
using UnitWatcher = RowObserver;

// Room for any unit's row of cells.
inline constexpr int kMostCells = 256;

// The semitone above the lower row's C that a key of the computer keyboard
// plays, as a tracker lays them out: z s x d c v g b h n j m a chromatic
// octave, q 2 w 3 e r 5 t 6 y 7 u the one above (0..23); -1 for other keys.
int KeySemitone(char key);

// The NoteByte `semitone` above C of `octave` (0..9): the octave in the high
// nibble, the semitone 1..12 in the low one; 0 (no note) above octave 9.
std::uint8_t NoteAbove(int octave, int semitone);

// Voices of a unit of `type` with `voices` voices that take notes: one per
// voice for a voiced instrument, one for an instrument with a note column,
// 0 for the rest.
int NoteVoices(std::uint8_t type, int voices);

// A row of cells for such a unit that plays `note` (or, kNoteOff, releases)
// on voice `voice` and leaves every setting as it is: the voice's other
// cells at their defaults (the sampler's slot and volume), everything else
// "no change" or no event.
void NoteRow(std::uint8_t type, int voices, int voice, std::uint8_t note, std::uint8_t* row);

}  // namespace qel
