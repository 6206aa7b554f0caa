// Sampler voice: note on, and playback with linear interpolation anchored at
// the nearest sample.
#include "instruments/sampler_voice.h"

#include <algorithm>
#include <cmath>

#include "engine/columns/sampler_columns.h"
#include "platform/sample_codec.h"

namespace qel {
namespace {

// The NoteByte (octave 4, C) that plays a sample at its own rate.
constexpr std::uint8_t kRootNote = 0x41;

constexpr double kSampleFullScale = 32767.0;

}  // namespace

void SamplerVoice::NoteOn(std::uint8_t note, std::uint8_t slot, std::uint8_t volume) {
  slot_ = slot;
  // A slot of 10 or more never plays (Render stops the voice first), so its
  // rate is taken as 0 rather than read past the slots.
  const std::uint32_t rate = slot < kSamplerSlots ? FormatSampleRate(CodecFormat((*slots_)[slot].source_format)) : 0;
  const PitchTable& pitch = *pitch_table_;
  step_samples_ = static_cast<float>((static_cast<double>(pitch[note]) / static_cast<double>(pitch[kRootNote])) *
                                     (static_cast<double>(rate) / kSampleRateHz));
  position_samples_ = 0.0f;
  gain_ = SamplerGain(volume);
  playing_ = true;
}

void SamplerVoice::Render(StereoFrame* buffer, int frames) {
  if (slot_ >= kSamplerSlots || !(*slots_)[slot_].has_samples) {
    playing_ = false;
    return;
  }
  // n = decoded bytes / 2; the slot holds exactly that many samples. An empty
  // sample (n = 0) still plays: its frames read 0 and add nothing, and it
  // stops at the first frame whose position passes 0, which at step 0 (a
  // source rate of 0) never comes, so the voice stays rendered.
  const std::uint32_t n = std::min<std::uint32_t>((*slots_)[slot_].decoded_bytes / 2,
                                                  static_cast<std::uint32_t>((*slots_)[slot_].samples.size()));
  const std::int16_t* s = (*slots_)[slot_].samples.data();
  const float end = static_cast<float>(n);
  const double gain = gain_;
  float position = position_samples_;
  const double step = step_samples_;
  for (int x = 0; x < frames; ++x) {
    // The position is finite and at most n (as a float, below 2^31 here), so
    // the conversion is in range. Indices at or past n read 0.
    const std::int64_t i = std::llrint(position);
    std::int64_t j = i + 1;
    if (n >= 1 && j > static_cast<std::int64_t>(n) - 1) j = static_cast<std::int64_t>(n) - 1;
    const double si = i < static_cast<std::int64_t>(n) ? s[i] : 0;
    const double sj = j < static_cast<std::int64_t>(n) ? s[j] : 0;
    const float a = static_cast<float>(si / kSampleFullScale);
    const float b = static_cast<float>(sj / kSampleFullScale);
    const float f = static_cast<float>(static_cast<double>(position) - static_cast<double>(i));
    const float blend = static_cast<float>(static_cast<double>(a) + (static_cast<double>(b) - a) * f);
    const float out = static_cast<float>(blend * gain);
    buffer[x].left += out;
    buffer[x].right += out;
    position = static_cast<float>(static_cast<double>(position) + step);
    if (end < position) {
      playing_ = false;
      break;
    }
  }
  position_samples_ = position;
}

}  // namespace qel
