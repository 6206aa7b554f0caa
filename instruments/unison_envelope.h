// The unison voice's envelope: attack, decay, sustain-hold and release over
// sample counts. The release starts by itself after the hold, without a
// note-off. Inline: the voice loop steps two envelopes every sample.
#pragma once

#include <cstdint>

namespace qel {

struct UnisonEnvelope {
  int attack = 0;             // samples
  int decay = 0;              // samples
  int hold = 0;               // samples the sustain lasts beyond its first
  int release = 0;            // samples
  float sustain = 0.0f;       // 0..1
  float level = 0.0f;         // last value produced before the release
  int position = 2147483647;  // sample counter within the stage group
  bool released = true;       // a new envelope counts as finished
};

// position = 0, released = false.
inline void EnvStart(UnisonEnvelope& env) {
  env.position = 0;
  env.released = false;
}

// From wherever the envelope is, a release from its last level; a released
// envelope is left alone.
inline void EnvRelease(UnisonEnvelope& env) {
  if (env.released) return;
  env.position = 0;
  env.released = true;
}

// Back to the first sample of the sustain, if the envelope is past its decay
// and not released.
inline void EnvRestartHold(UnisonEnvelope& env) {
  if (env.released) return;
  if (env.position > env.attack + env.decay) env.position = env.attack + env.decay;
}

// The next value, 0..1.
inline float EnvNext(UnisonEnvelope& env) {
  if (env.released) {
    if (env.position > env.release) return 0.0f;
    // A release of 0 samples would be 0/0 at its one position: it ends at
    // once instead, with the 0 a longer release reaches at its last sample.
    const float v = env.release == 0
                        ? 0.0f
                        : static_cast<float>((1.0 - static_cast<double>(env.position) / env.release) * env.level);
    ++env.position;
    return v;
  }
  double v;
  if (env.position < env.attack) {
    v = static_cast<double>(env.position) / env.attack;
  } else if (env.position < env.attack + env.decay) {
    v = (1.0 - static_cast<double>(env.position - env.attack) / env.decay) * (1.0 - env.sustain) + env.sustain;
  } else {
    v = env.sustain;
  }
  env.level = static_cast<float>(v);
  ++env.position;
  if (env.position > env.attack + env.decay + env.hold) {
    env.position = 0;
    env.released = true;
  }
  return env.level;
}

// `frames` values of EnvNext into `out`, as many calls would give them. A
// run that stays within one stage (attack, decay, the sustain's hold, the
// release) is computed four frames at a time, each lane the scalar steps.
inline void EnvBlock(UnisonEnvelope& env, int frames, float* out) {
  using Doubles4 = double __attribute__((vector_size(32)));
  using Floats4 = float __attribute__((vector_size(16)));
  const std::int64_t start = env.position;
  const std::int64_t end = start + frames;  // the position after the run
  const std::int64_t attack = env.attack;
  const std::int64_t decayed = attack + env.decay;
  int i = 0;
  auto positions = [start](int first) {
    const auto p = static_cast<double>(start + first);
    return Doubles4{p, p + 1.0, p + 2.0, p + 3.0};
  };
  auto store = [out](int first, Doubles4 v) {
    const Floats4 f = __builtin_convertvector(v, Floats4);
    __builtin_memcpy(out + first, &f, sizeof f);
  };
  if (env.released) {
    if (start > env.release) {
      for (; i < frames; ++i) out[i] = 0.0f;
      return;
    }
    if (env.release > 0 && end - 1 <= env.release) {
      const double release = env.release;
      const double level = env.level;
      for (; i + 4 <= frames; i += 4) store(i, (1.0 - positions(i) / release) * level);
    }
  } else if (end <= attack) {
    const double length = env.attack;
    for (; i + 4 <= frames; i += 4) store(i, positions(i) / length);
  } else if (start >= attack && end <= decayed) {
    const double length = env.decay;
    const double sustain = env.sustain;
    const double first = static_cast<double>(attack);
    for (; i + 4 <= frames; i += 4) store(i, (1.0 - (positions(i) - first) / length) * (1.0 - sustain) + sustain);
  } else if (start >= decayed && end <= decayed + env.hold) {
    for (; i < frames; ++i) out[i] = env.sustain;
  }
  if (i > 0) {
    env.position = static_cast<int>(start + i);
    if (!env.released) env.level = out[i - 1];
  }
  for (; i < frames; ++i) out[i] = EnvNext(env);
}

// Released and past the end of the release.
inline bool EnvFinished(const UnisonEnvelope& env) { return env.released && env.position > env.release; }

}  // namespace qel
