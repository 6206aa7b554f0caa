// AudioOutput for builds without SDL2 (the cross build, which renders files
// only): there is no audio output to open.
#include "platform/audio_output.h"

namespace qel {

AudioOutput::~AudioOutput() { Close(); }

bool AudioOutput::Open(AudioSource& /*source*/, int /*buffer_frames*/, std::string* error) {
  *error = "this build has no audio output (it was built without SDL2)";
  return false;
}

void AudioOutput::SetPaused(bool /*paused*/) {}

void AudioOutput::Close() {}

}  // namespace qel
