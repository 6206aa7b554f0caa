// The unison synth (unit type 20): 29 shared parameter columns and up to ten
// note columns, each playing a pair of UnisonVoices that alternate, or one
// voice that glides from note to note.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/pitch_table.h"
#include "engine/unit.h"
#include "instruments/unison_voice.h"

namespace qel {

// Columns of a UnisonSynth row; note column k is kUnisonNote0 + k.
enum UnisonColumn : int {
  kUnisonCount = 0,
  kUnisonOsc1Shape = 1,
  kUnisonOsc1Volume = 2,
  kUnisonOsc1Transpose = 3,
  kUnisonOsc2Shape = 4,
  kUnisonOsc2Volume = 5,
  kUnisonOsc2Transpose = 6,
  kUnisonOsc3Shape = 7,
  kUnisonOsc3Volume = 8,
  kUnisonOsc3Transpose = 9,
  kUnisonDetune = 10,
  kUnisonFilterType = 11,
  kUnisonCutoff = 12,
  kUnisonResonance = 13,
  kUnisonAmpAttack = 14,
  kUnisonAmpDecay = 15,
  kUnisonAmpSustain = 16,
  kUnisonAmpHold = 17,
  kUnisonAmpRelease = 18,
  kUnisonFilterAttack = 19,
  kUnisonFilterDecay = 20,
  kUnisonFilterSustain = 21,
  kUnisonFilterHold = 22,
  kUnisonFilterRelease = 23,
  kUnisonFilterAmount = 24,
  kUnisonLfoRate = 25,
  kUnisonLfoAmount = 26,
  kUnisonGlide = 27,
  kUnisonCentring = 28,
  kUnisonNote0 = 29,
};

inline constexpr int kUnisonParameterCount = 29;
inline constexpr int kUnisonMaxNoteColumns = 10;
inline constexpr int kUnisonRowWidth = 39;  // 29 parameters + 10 note columns

// Column scalings, applied by UnisonVoice::ApplyUnitParameters. Each rounds
// to float once at the end unless it says otherwise.

// Levels and sustains: byte / 255, 0..1.
inline float UnisonLevel(std::uint8_t byte) { return static_cast<float>(byte / 255.0); }
// Oscillator transpose: byte − 128 semitones, −128..127.
inline int UnisonTranspose(std::uint8_t byte) { return byte - 128; }
// Detune spread: byte / 255 × 0.0002f periods per sample, kept in double.
inline double UnisonDetuneSpread(std::uint8_t byte) { return byte / 255.0 * static_cast<double>(0.0002f); }
// Base cutoff: (byte / 255)² × 22,050 Hz, rounded to float after each step.
inline float UnisonCutoffHz(std::uint8_t byte) {
  const float x = static_cast<float>(byte / 255.0);
  const float x2 = static_cast<float>(static_cast<double>(x) * x);
  return static_cast<float>(x2 * 22050.0);
}
// Q: byte / 255 × 10. Byte 0 would give Q = 0 and an infinite alpha in the
// biquad; it is read as byte 1 (Q = 0.039), the smallest positive step.
inline float UnisonResonance(std::uint8_t byte) {
  const int b = byte == 0 ? 1 : byte;
  return static_cast<float>(b / 255.0 * 10.0);
}
// Attack, decay and release: byte × 441 samples (10 ms steps).
inline int UnisonEnvelopeFrames(std::uint8_t byte) { return byte * 441; }
// Hold: byte × 4,410 samples (100 ms steps).
inline int UnisonHoldFrames(std::uint8_t byte) { return byte * 4410; }
// Filter envelope and LFO amounts: byte / 255 × 44,100 − 22,050 Hz.
inline float UnisonBipolarHz(std::uint8_t byte) { return static_cast<float>(byte / 255.0 * 44100.0 - 22050.0); }
// Glide length per glide byte, samples.
inline constexpr int kUnisonGlideFramesPerStep = 510;

class UnisonSynth : public Unit {
 public:
  // `cells` are the block's column-major cells, `note_columns` its voice
  // count.
  UnisonSynth(int row_count, const std::uint8_t* cells, int note_columns);
  UnisonSynth(const UnisonSynth&) = delete;
  UnisonSynth& operator=(const UnisonSynth&) = delete;

  void Tick() override;
  bool Render(StereoFrame* buffer, int frames, float scale) override;
  bool DrawsShared() const override;
  int PartCount() const override { return static_cast<int>(voices_.size()); }
  bool RenderPart(int part, StereoFrame* buffer, int frames) override;
  bool PartsResult() const override { return note_columns_ >= 1; }

  int note_columns() const { return note_columns_; }
  const UnisonVoice& voice(int index) const { return voices_[static_cast<std::size_t>(index)]; }
  int current_voice(int column) const { return current_voice_[static_cast<std::size_t>(column)]; }
  const std::uint8_t* parameters() const { return parameters_.data(); }

 private:
  // Rows, with their cursor and count.
  RowTable rows_;
  // Current parameter bytes, 0 until a row sets them.
  std::array<std::uint8_t, kUnisonParameterCount> parameters_{};
  // Note cells not yet handed out; 0 = none.
  std::array<std::uint8_t, kUnisonMaxNoteColumns> pending_notes_{};
  int note_columns_ = 0;
  // Voices 2k and 2k + 1 belong to note column k.
  std::vector<UnisonVoice> voices_;
  // Which of column k's two voices took its last note: 0 or 1.
  std::array<std::uint8_t, kUnisonMaxNoteColumns> current_voice_{};
  PitchTable pitch_table_{};
};

}  // namespace qel
