// The system's audio output: 16-bit stereo at 44.1 kHz through SDL2, pulled
// by a callback on SDL's audio thread.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// What the device plays. Fill runs on the audio thread for every device
// buffer while the output is not paused: it must not allocate, lock or wait.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Writes `frames` frames into `out`: left then right, 16-bit little-endian.
  virtual void Fill(std::uint8_t* out, int frames) = 0;
};

class AudioOutput {
 public:
  AudioOutput() = default;
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Opens the default output device paused, asking for `buffer_frames` frames
  // per callback. SDL converts when the device runs at another rate or
  // format, so `source` always sees 44.1 kHz 16-bit stereo. False with
  // `error` set when there is no audio driver or device.
  bool Open(AudioSource& source, int buffer_frames, std::string* error);
  // Starts or stops the callbacks; a paused device plays silence.
  void SetPaused(bool paused);
  // Stops the callbacks for good: once it returns, Fill is never called again.
  void Close();

  // Frames per callback the device settled on, and the driver's name.
  int buffer_frames() const { return buffer_frames_; }
  const std::string& driver() const { return driver_; }

 private:
  std::uint32_t device_ = 0;
  bool initialised_ = false;
  int buffer_frames_ = 0;
  std::string driver_;
};

}  // namespace qel
