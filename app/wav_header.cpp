// The WAV header template.
#include "app/wav_header.h"

#include <cstring>

namespace qel {

void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

namespace {

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> WavHeaderTemplate() {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::memcpy(h.data(), "RIFF", 4);
  PutU32(h.data() + 4, 1344036);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  PutU32(h.data() + 16, 16);
  PutU16(h.data() + 20, 1);       // PCM
  PutU16(h.data() + 22, 2);       // channels
  PutU32(h.data() + 24, 44100);   // frames per second
  PutU32(h.data() + 28, 176400);  // bytes per second
  PutU16(h.data() + 32, 4);       // block align
  PutU16(h.data() + 34, 16);      // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  PutU32(h.data() + 40, 1344000);
  return h;
}

}  // namespace qel
