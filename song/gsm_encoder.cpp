// Wraps libgsm's encoder in its wave-packing mode, where each pair of
// 160-sample frames becomes one 65-byte block (32 bytes, then 33).
#include "song/gsm_encoder.h"

#include <stdexcept>

extern "C" {
#include <gsm.h>
}

namespace qel {

std::vector<std::uint8_t> EncodeGsmWav49(const std::vector<std::int16_t>& pcm) {
  gsm state = gsm_create();
  if (state == nullptr) throw std::runtime_error("cannot create a GSM 6.10 encoder");
  int one = 1;
  gsm_option(state, GSM_OPT_WAV49, &one);
  const std::size_t blocks = (pcm.size() + kGsmBlockSamples - 1) / kGsmBlockSamples;
  std::vector<std::uint8_t> out(blocks * kGsmBlockBytes);
  std::vector<gsm_signal> frame(160);
  std::uint8_t* dst = out.data();
  for (std::size_t f = 0; f < blocks * 2; ++f) {
    for (std::size_t i = 0; i < 160; ++i) {
      const std::size_t s = f * 160 + i;
      frame[i] = s < pcm.size() ? pcm[s] : 0;
    }
    gsm_encode(state, frame.data(), dst);
    dst += (f % 2 == 0) ? 32 : 33;
  }
  gsm_destroy(state);
  return out;
}

}  // namespace qel
