// Builds module bytes from a plain description: the writer behind the
// built-in song, the song compiler and every test that needs a module.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct SamplePlan {
  std::uint8_t slot = 0;
  std::int32_t decoded_size = 0;  // bytes of 16-bit PCM the data decodes to
  std::array<std::uint8_t, 20> source_format{};
  std::vector<std::uint8_t> data;  // compressed bytes
};

struct UnitPlan {
  std::uint8_t type = 0;
  std::uint16_t first_active = 0;
  std::uint16_t last_active = 65535;
  std::uint8_t voices = 0;
  // Row-major cells, one vector of C bytes per row (C = the type's column
  // count for `voices`). For the master track (type 0) each row holds the
  // volume, lines-per-beat and tempo cells.
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<SamplePlan> samples;  // Sampler only, in bank order
};

struct RoutePlan {
  std::uint8_t source = 0;
  std::uint8_t destination = 0;
  std::uint8_t amount = 255;
};

struct ModulePlan {
  std::uint8_t tempo = 125;
  std::uint8_t lines_per_beat = 4;
  std::int32_t song_length = 0;
  std::vector<UnitPlan> units;
  std::vector<std::uint8_t> render_order;  // N entries
  std::vector<RoutePlan> routes;
};

// The module's bytes. Throws std::invalid_argument when the description does
// not fit the format (a row of the wrong width, more than 255 units, routes or
// rows of 65,536 or more, a render order of the wrong length).
std::vector<std::uint8_t> WriteModule(const ModulePlan& plan);

// The 20-byte source format of GSM 6.10 mono at `rate` frames per second in
// its 65-byte, 320-sample block packing.
std::array<std::uint8_t, 20> GsmSourceFormat(std::uint32_t rate);

}  // namespace qel
