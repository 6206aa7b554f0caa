// Reverb: quiet-NaN guard, eight comb steps per channel and frame, dry plus
// wet sum, in blocks of frames.
#include "effects/reverb.h"

#include <algorithm>
#include <bit>

#include "dsp/denormal.h"
#include "dsp/float_lanes.h"
#include "dsp/wide_vectors.h"

namespace qel {
namespace {

// True for a quiet NaN of either sign: bit patterns 0x7FC00000..0x7FFFFFFF
// and 0xFFC00000..0xFFFFFFFF. Signalling NaNs and infinities are not.
inline bool IsQuietNan(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  return (bits & 0x7FC00000u) == 0x7FC00000u;
}

struct CombGains {
  double keep;      // 1 − comb mix, on the comb's input
  double mix;       // comb mix, on the delayed sample
  double feedback;  // delayed sample fed back into the line
};

// One comb step on an input that already carries the offset: returns the
// comb's output and writes the line entry.
inline float CombStep(float& entry, float xin, const CombGains& g) {
  const double d = entry;
  float out = static_cast<float>(g.keep * xin + g.mix * d);
  out = static_cast<float>(static_cast<double>(out) + kDenormalOffset);
  const float fed = static_cast<float>(xin + g.feedback * d);
  entry = static_cast<float>(static_cast<double>(fed) + kDenormalOffset);
  return out;
}

// `count` consecutive samples through every comb, none of which reaches its
// line's end within them; `at[j]` points at comb j's entry for the first.
// `x` holds the inputs (offset included) widened, `kx` the same times the
// keep gain, which every comb shares, and each sample's sum adds the combs'
// outputs in comb order from 0. Every sample reads and writes its own entry
// in each line, so four samples at a time give the one-by-one bits; the
// offset and sum additions of two floats run in float (see
// dsp/float_lanes.h).
[[gnu::always_inline]] inline void CombsRun(const std::array<float*, Reverb::kCombCount>& at, const double* x,
                                            const double* kx, float* sum, int count, const CombGains& g) {
  using lanes::Doubles4;
  using lanes::Floats4;
  const Doubles4 mix = lanes::Splat(g.mix);
  const Doubles4 feedback = lanes::Splat(g.feedback);
  const Floats4 offset = lanes::Splat(kDenormalOffset);
  int s = 0;
  for (; s + 4 <= count; s += 4) {
    const Doubles4 xs = lanes::Load(x + s);
    const Doubles4 kxs = lanes::Load(kx + s);
    Floats4 total = lanes::Splat(0.0f);
    for (int j = 0; j < Reverb::kCombCount; ++j) {
      float* line = at[static_cast<std::size_t>(j)] + s;
      const Doubles4 d = lanes::Widen(lanes::Load(line));
      const Floats4 out = lanes::Narrow(kxs + mix * d) + offset;
      const Floats4 fed = lanes::Narrow(xs + feedback * d);
      lanes::Store(line, fed + offset);
      total = total + out;
    }
    lanes::Store(sum + s, total);
  }
  for (; s < count; ++s) {
    float total = 0.0f;
    for (int j = 0; j < Reverb::kCombCount; ++j) {
      const float out = CombStep(at[static_cast<std::size_t>(j)][s], static_cast<float>(x[s]), g);
      total = static_cast<float>(static_cast<double>(total) + out);
    }
    sum[s] = total;
  }
}

#if QEL_HAS_WIDE_VECTORS
QEL_WIDE_VECTOR_TARGET void CombsRunWide(const std::array<float*, Reverb::kCombCount>& at, const double* x,
                                         const double* kx, float* sum, int count, const CombGains& g) {
  CombsRun(at, x, kx, sum, count, g);
}
#endif

void CombsRunBaseline(const std::array<float*, Reverb::kCombCount>& at, const double* x, const double* kx, float* sum,
                      int count, const CombGains& g) {
  CombsRun(at, x, kx, sum, count, g);
}

// Each of `count` samples: a quiet NaN, which would stick in the comb lines
// for good, zeroed before it reaches the dry path or a line; the comb input
// (the sample plus the offset) widened into `x`, and times `keep` into `kx`.
// Four samples at a time, each lane with the scalar steps.
void PrepareInputs(float* samples, int count, double keep, double* x, double* kx) {
  const lanes::Bits4 quiet_nan = {0x7FC00000u, 0x7FC00000u, 0x7FC00000u, 0x7FC00000u};
  const lanes::Floats4 offset = lanes::Splat(kDenormalOffset);
  const lanes::Doubles4 keep4 = lanes::Splat(keep);
  int s = 0;
  for (; s + 4 <= count; s += 4) {
    const auto bits = reinterpret_cast<lanes::Bits4>(lanes::Load(samples + s));
    const auto nan = reinterpret_cast<lanes::Bits4>((bits & quiet_nan) == quiet_nan);
    const auto v = reinterpret_cast<lanes::Floats4>(bits & ~nan);
    lanes::Store(samples + s, v);
    const lanes::Doubles4 xs = lanes::Widen(v + offset);
    lanes::Store(x + s, xs);
    lanes::Store(kx + s, keep4 * xs);
  }
  for (; s < count; ++s) {
    if (IsQuietNan(samples[s])) samples[s] = 0.0f;
    x[s] = static_cast<float>(static_cast<double>(samples[s]) + kDenormalOffset);
    kx[s] = keep * x[s];
  }
}

// Each of `count` samples: the dry sample plus the wet comb sum (with the
// offset), four at a time.
void MixWet(float* samples, const float* sums, int count, float dry, float wet) {
  const lanes::Floats4 offset = lanes::Splat(kDenormalOffset);
  const lanes::Doubles4 dry4 = lanes::Splat(static_cast<double>(dry));
  const lanes::Doubles4 wet4 = lanes::Splat(static_cast<double>(wet));
  int s = 0;
  for (; s + 4 <= count; s += 4) {
    const lanes::Doubles4 wet_sum = lanes::Widen(lanes::Load(sums + s) + offset);
    lanes::Store(samples + s, lanes::Narrow(lanes::Widen(lanes::Load(samples + s)) * dry4 + wet4 * wet_sum));
  }
  for (; s < count; ++s) {
    const float wet_sum = static_cast<float>(static_cast<double>(sums[s]) + kDenormalOffset);
    samples[s] = static_cast<float>(static_cast<double>(samples[s]) * dry + static_cast<double>(wet) * wet_sum);
  }
}

// Samples (left and right interleaved, as the combs take them) per block.
constexpr int kBlockSteps = 512;

}  // namespace

Reverb::Reverb(int row_count, const std::uint8_t* cells)
    : rows_(cells, row_count, kReverbColumnCount, kReverbColumnCount) {
  for (int j = 0; j < kCombCount; ++j) lines_[j].assign(static_cast<std::size_t>(kCombLengths[j]), 0.0f);
}

void Reverb::Tick() {
  const std::uint8_t* row = rows_.Next();
  if (row == nullptr) return;
  for (int c = 0; c < kReverbColumnCount; ++c) {
    if (row[c] != kNoChange) parameters_[c] = row[c];
  }
}

bool Reverb::Render(StereoFrame* buffer, int frames) {
  const float dry = ByteOver255(parameters_[kReverbDry]);
  const float wet = ByteOver255(parameters_[kReverbWet]);
  const float feedback = ReverbFeedback(parameters_[kReverbFeedback]);
  const float comb_mix = ByteOver255(parameters_[kReverbCombMix]);
  const CombGains gains{1.0 - comb_mix, comb_mix, feedback};

  std::array<float*, kCombCount> lines{};
  for (int j = 0; j < kCombCount; ++j) lines[j] = lines_[j].data();
  std::array<int, kCombCount> positions = positions_;

  double xin[kBlockSteps];
  double kxin[kBlockSteps];
  float sums[kBlockSteps];
  for (int first = 0; first < frames; first += kBlockSteps / 2) {
    const int block_frames = std::min(kBlockSteps / 2, frames - first);
    StereoFrame* block = buffer + first;
    const int steps = 2 * block_frames;
    PrepareInputs(reinterpret_cast<float*>(block), steps, gains.keep, xin, kxin);
    // Runs up to the next comb's line end, where that position wraps.
    for (int done = 0; done < steps;) {
      int run = steps - done;
      std::array<float*, kCombCount> at{};
      for (int j = 0; j < kCombCount; ++j) {
        run = std::min(run, kCombLengths[j] - positions[j]);
        at[j] = lines[j] + positions[j];
      }
#if QEL_HAS_WIDE_VECTORS
      if (wide_vectors_) {
        CombsRunWide(at, xin + done, kxin + done, sums + done, run, gains);
      } else {
        CombsRunBaseline(at, xin + done, kxin + done, sums + done, run, gains);
      }
#else
      CombsRunBaseline(at, xin + done, kxin + done, sums + done, run, gains);
#endif
      done += run;
      for (int j = 0; j < kCombCount; ++j) {
        positions[j] += run;
        if (positions[j] == kCombLengths[j]) positions[j] = 0;
      }
    }
    MixWet(reinterpret_cast<float*>(block), sums, steps, dry, wet);
  }
  positions_ = positions;
  return true;
}

}  // namespace qel
