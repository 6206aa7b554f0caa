// One playback voice of the Sampler and the sample slots it reads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/audio_frame.h"
#include "dsp/pitch_table.h"

namespace qel {

inline constexpr int kSamplerSlots = 10;
inline constexpr int kSamplerFormatBytes = 20;

// One decoded sample. Slots no bank record fills keep every field 0.
struct SampleSlot {
  // The decoded PCM, mono, at the source rate; exactly decoded_bytes / 2
  // values, empty when the codec produced nothing.
  std::vector<std::int16_t> samples;
  // A bank record filled the slot: its sample exists, though it may hold no
  // values. A note on a slot without one is silent at once; a note on an
  // empty sample plays frames that read 0 until its position passes 0.
  bool has_samples = false;
  std::vector<std::uint8_t> compressed;  // the record's bytes, kept for the unit's life
  std::uint32_t decoded_bytes = 0;       // the record's decoded size until decoding, then what the codec produced
  std::int32_t compressed_length = 0;
  std::array<std::uint8_t, kSamplerFormatBytes> source_format{};  // as in the record
};

using SampleSlots = std::array<SampleSlot, kSamplerSlots>;

class SamplerVoice {
 public:
  // The voice reads its owner's pitch table and slots, which must outlive it.
  SamplerVoice(const PitchTable* pitch_table, const SampleSlots* slots) : pitch_table_(pitch_table), slots_(slots) {}

  // Starts `slot` from its first sample. `note` is a NoteByte 1..254 (0x41
  // plays the sample at its own rate); `volume` 1..255 is the gain × 128 (0
  // reads as 128).
  void NoteOn(std::uint8_t note, std::uint8_t slot, std::uint8_t volume);

  // Adds the voice to both sides of `frames` frames. A slot of 10 or more, or
  // one no bank record filled, stops the voice at once and adds nothing. The
  // voice stops at the frame where its position passes the end of the sample.
  void Render(StereoFrame* buffer, int frames);

  bool playing() const { return playing_; }
  void Stop() { playing_ = false; }

 private:
  const PitchTable* pitch_table_;
  const SampleSlots* slots_;
  bool playing_ = false;
  std::uint8_t slot_ = 0;
  float position_samples_ = 0.0f;  // fractional index into the slot's samples
  float step_samples_ = 0.0f;      // advanced per output frame
  float gain_ = 0.0f;
};

}  // namespace qel
