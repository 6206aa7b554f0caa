// SDL2's audio device behind AudioOutput.
#include "platform/audio_output.h"

#include <SDL.h>

#include "dsp/audio_frame.h"

namespace qel {
namespace {

void Callback(void* user_data, Uint8* stream, int bytes) {
  static_cast<AudioSource*>(user_data)->Fill(stream, bytes / 4);
}

// SDL's log lines (a driver announcing itself, as the disk driver does on
// every open) would land on stderr among the program's own messages, even
// under -q; the failures that matter come back through SDL_GetError.
void DropLogLine(void* /*user_data*/, int /*category*/, SDL_LogPriority /*priority*/, const char* /*message*/) {}

}  // namespace

AudioOutput::~AudioOutput() { Close(); }

bool AudioOutput::Open(AudioSource& source, int buffer_frames, std::string* error) {
  Close();
  // Ctrl-C and kill stay the program's: SDL would otherwise turn them into
  // quit events nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_LogSetOutputFunction(DropLogLine, nullptr);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = std::string("no audio driver: ") + SDL_GetError();
    return false;
  }
  initialised_ = true;
  SDL_AudioSpec wanted{};
  wanted.freq = kSampleRate;
  wanted.format = AUDIO_S16LSB;
  wanted.channels = 2;
  wanted.samples = static_cast<Uint16>(buffer_frames);
  wanted.callback = Callback;
  wanted.userdata = &source;
  SDL_AudioSpec obtained{};
  // Only the buffer size may differ; SDL converts everything else.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device_ == 0) {
    *error = std::string("cannot open an audio device: ") + SDL_GetError();
    Close();
    return false;
  }
  buffer_frames_ = obtained.samples;
  const char* driver = SDL_GetCurrentAudioDriver();
  driver_ = driver != nullptr ? driver : "";
  return true;
}

void AudioOutput::SetPaused(bool paused) {
  if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioOutput::Close() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  initialised_ = false;
}

}  // namespace qel
