// The unison voice's envelope: attack, decay, sustain-hold and release over
// sample counts. The release starts by itself after the hold, without a
// note-off. Inline: the voice loop steps two envelopes every sample.
#pragma once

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

// Released and past the end of the release.
inline bool EnvFinished(const UnisonEnvelope& env) { return env.released && env.position > env.release; }

}  // namespace qel
