// Writes the built-in module as a C++ source holding its bytes, or as a
// module file: make_builtin_song (--cpp OUT.cpp | --module OUT.qek).
//
// The topology is fixed: 34 units, their render order and 33 routes, tempo
// 195 at 4 lines per beat for 2,464 rows. The cells are a simple placeholder
// arrangement until the song is written in its own source format.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "song/gsm_encoder.h"
#include "song/module_writer.h"

namespace {

using qel::ModuleSpec;
using qel::UnitSpec;
using Row = std::vector<std::uint8_t>;

constexpr int kSongRows = 2464;
constexpr std::uint8_t kKeep = 255;

constexpr std::uint8_t kTypes[34] = {0, 20, 15, 20, 15, 6, 16, 20, 5, 8, 18, 1, 4, 6, 20, 2, 20,
                                     15, 2, 19, 4, 4, 20, 2, 8, 20, 8, 2, 20, 5, 8, 4, 9, 16};
constexpr std::uint8_t kRenderOrder[34] = {28, 16, 30, 14, 25, 3, 7, 18, 1, 29, 11, 15, 26, 21, 12, 10, 9,
                                           27, 4, 32, 22, 17, 23, 24, 31, 8, 33, 2, 13, 20, 5, 6, 19, 0};
constexpr std::uint8_t kRoutes[33][3] = {
    {19, 0, 255}, {21, 2, 255}, {3, 4, 255},   {8, 5, 84},    {13, 5, 145},  {20, 5, 146}, {2, 5, 154},
    {23, 5, 103}, {24, 5, 77},  {31, 5, 161},  {33, 5, 70},   {5, 6, 103},   {9, 8, 255},  {7, 9, 170},
    {15, 9, 255}, {11, 12, 255}, {12, 13, 128}, {10, 13, 112}, {14, 15, 255}, {18, 17, 255}, {16, 18, 255},
    {6, 19, 255}, {4, 20, 255}, {1, 21, 255},  {22, 23, 255}, {17, 24, 255}, {25, 26, 255}, {26, 27, 255},
    {30, 29, 255}, {28, 30, 255}, {32, 31, 255}, {29, 32, 255}, {27, 33, 255}};

// NoteByte: octave in the high nibble, semitone 1 (C) .. 12 (B) in the low.
constexpr std::uint8_t Note(int octave, int semitone) { return static_cast<std::uint8_t>(octave * 16 + semitone); }

// A minor, F, C, G: one chord a bar, as semitones 1..12.
constexpr int kChords[4][3] = {{10, 1, 5}, {6, 10, 1}, {1, 5, 8}, {8, 12, 3}};

// Rows of one effect: its parameters set in row 0.
UnitSpec Effect(std::uint8_t type, Row params) {
  UnitSpec u;
  u.type = type;
  u.rows.push_back(std::move(params));
  return u;
}

Row UnisonParameters(std::uint8_t shape, std::uint8_t cutoff, std::uint8_t release) {
  return {3, shape, 200, 128, 3, 90, 140, 1, 140, 116, 100, 1, cutoff, 20,
          1, 10, 180, 12, release, 1, 20, 100, 12, 30, 160, 50, 130, 0, 100};
}

// A UnisonSynth that plays chord tone `tone` of each bar's chord, one note a
// bar, from `first` to `last` row.
UnitSpec Unison(int voices, int octave, int tone, std::uint8_t shape, std::uint8_t cutoff, int first, int last) {
  UnitSpec u;
  u.type = 20;
  u.voices = static_cast<std::uint8_t>(voices);
  u.first_active = static_cast<std::uint16_t>(first);
  u.last_active = static_cast<std::uint16_t>(last);
  for (int r = 0; r < kSongRows; ++r) {
    Row row(static_cast<std::size_t>(29 + voices), kKeep);
    for (int v = 0; v < voices; ++v) row[static_cast<std::size_t>(29 + v)] = 0;
    if (r == 0) {
      const Row p = UnisonParameters(shape, cutoff, 30);
      std::copy(p.begin(), p.end(), row.begin());
    }
    if (r >= first && r < last && r % 16 == 0) {
      const int* chord = kChords[(r / 16) % 4];
      for (int v = 0; v < voices; ++v) row[static_cast<std::size_t>(29 + v)] = Note(octave, chord[(tone + v) % 3]);
    }
    u.rows.push_back(row);
  }
  return u;
}

UnitSpec Drums() {
  UnitSpec u;
  u.type = 1;
  u.first_active = 0;
  u.last_active = kSongRows;
  for (int r = 0; r < kSongRows; ++r) {
    Row row(17, kKeep);
    if (r == 0) {
      const Row p = {48, 3, 20, 0, 60, 0, 40, 64, 10, 0, 30, 0, 8, 0};
      std::copy(p.begin(), p.end(), row.begin());
    }
    row[14] = (r >= 256 && r % 4 == 0) ? 220 : 0;   // kick on every beat
    row[15] = (r >= 256 && r % 8 == 4) ? 160 : 0;   // snare on 2 and 4
    row[16] = (r >= 128 && r % 2 == 1) ? 90 : 0;    // off-beat hats
    u.rows.push_back(row);
  }
  return u;
}

std::vector<std::int16_t> Clap(int samples) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(samples));
  std::uint32_t state = 12345;
  for (int i = 0; i < samples; ++i) {
    state = state * 1103515245u + 12345u;
    const double noise = static_cast<double>((state >> 16) & 0x7FFF) / 16383.5 - 1.0;
    pcm[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lrint(noise * 20000.0 * std::exp(-i / 700.0)));
  }
  return pcm;
}

std::vector<std::int16_t> Chop(int samples) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const double t = i / 22050.0;
    const double env = std::sin(3.141592653589793 * i / samples);
    const double v = std::sin(2 * 3.141592653589793 * 220 * t) * 0.6 + std::sin(2 * 3.141592653589793 * 660 * t) * 0.3;
    pcm[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lrint(v * env * 16000.0));
  }
  return pcm;
}

UnitSpec Sampler() {
  UnitSpec u;
  u.type = 18;
  u.voices = 1;
  u.first_active = 0;
  u.last_active = kSongRows;
  const std::vector<std::int16_t> clap = Clap(5120);
  const std::vector<std::int16_t> chop = Chop(4160);
  u.samples.push_back({0, 10240, qel::GsmSourceFormat(22050), qel::EncodeGsmWav49(clap)});
  u.samples.push_back({1, 8320, qel::GsmSourceFormat(22050), qel::EncodeGsmWav49(chop)});
  for (int r = 0; r < kSongRows; ++r) {
    Row row = {0, 0, 0, 0, 0};
    if (r >= 384 && r % 16 == 12) row = {Note(4, 1), 0, 100, 0, 0};
    if (r % 128 == 0) row = {Note(4, 1), 1, 128, 0, 0};
    u.rows.push_back(row);
  }
  return u;
}

ModuleSpec BuiltinSong() {
  ModuleSpec m;
  m.tempo = 195;
  m.lines_per_beat = 4;
  m.song_length = kSongRows;
  m.units.resize(34);
  for (int k = 0; k < 34; ++k) m.units[static_cast<std::size_t>(k)].type = kTypes[k];
  m.units[0].rows = {{kKeep, 4, 195}};
  m.units[1] = Unison(1, 5, 0, 2, 180, 384, 2432);
  m.units[3] = Unison(1, 3, 0, 2, 90, 128, 2432);
  m.units[7] = Unison(3, 4, 0, 2, 120, 0, 2448);
  m.units[14] = Unison(1, 5, 1, 3, 160, 640, 2432);
  m.units[16] = Unison(1, 5, 2, 3, 150, 1408, 1920);
  m.units[22] = Unison(1, 2, 0, 1, 80, 384, 2432);
  m.units[25] = Unison(1, 6, 1, 1, 200, 0, 2448);
  m.units[28] = Unison(2, 4, 1, 2, 140, 256, 2448);
  m.units[10] = Sampler();
  m.units[11] = Drums();
  const Row folder = {20, 200, 128};
  const Row compressor = {160, 2, 13};
  const Row reverb = {200, 40, 128, 200, 0};
  const Row delay = {254, 254, 80, 80, 40, 44, 0, 0, 90, 90};
  const Row chorus = {10, 60, 1};
  const Row filter = {1, 100, 50};
  const Row clipper = {10, 220};
  for (int k : {2, 4, 17}) m.units[static_cast<std::size_t>(k)] = Effect(15, folder);
  for (int k : {5, 13}) m.units[static_cast<std::size_t>(k)] = Effect(6, compressor);
  for (int k : {6, 33}) m.units[static_cast<std::size_t>(k)] = Effect(16, reverb);
  for (int k : {8, 29}) m.units[static_cast<std::size_t>(k)] = Effect(5, delay);
  for (int k : {9, 24, 26, 30}) m.units[static_cast<std::size_t>(k)] = Effect(8, chorus);
  for (int k : {12, 20, 21, 31}) m.units[static_cast<std::size_t>(k)] = Effect(4, filter);
  for (int k : {15, 18, 23, 27}) m.units[static_cast<std::size_t>(k)] = Effect(2, clipper);
  m.units[19] = Effect(19, {kKeep, 10, 8, 0, 4, 2, 127, 100});
  m.units[32] = Effect(9, {128, 128, 128, 50, 100, 100, 100, 200, 100});
  m.render_order.assign(std::begin(kRenderOrder), std::end(kRenderOrder));
  for (const auto& r : kRoutes) m.routes.push_back({r[0], r[1], r[2]});
  return m;
}

bool WriteCpp(const std::vector<std::uint8_t>& bytes, const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  std::fprintf(f, "// Generated by make_builtin_song; do not edit.\n#include \"song/builtin_module.h\"\n\n");
  std::fprintf(f, "namespace qel {\nnamespace {\n\nconstexpr std::uint8_t kModule[%zu] = {\n", bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::fprintf(f, "%u,%s", bytes[i], (i % 24 == 23) ? "\n" : "");
  }
  std::fprintf(f, "\n};\n\n}  // namespace\n\nstd::span<const std::uint8_t> BuiltinModule() { return kModule; }\n\n}  // namespace qel\n");
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "--cpp") != 0 && std::strcmp(argv[1], "--module") != 0)) {
    std::fprintf(stderr, "usage: make_builtin_song (--cpp OUT.cpp | --module OUT.qek)\n");
    return 2;
  }
  const std::vector<std::uint8_t> bytes = qel::WriteModule(BuiltinSong());
  bool ok = false;
  if (std::strcmp(argv[1], "--cpp") == 0) {
    ok = WriteCpp(bytes, argv[2]);
  } else if (std::FILE* f = std::fopen(argv[2], "wb")) {
    ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
  }
  if (!ok) {
    std::fprintf(stderr, "make_builtin_song: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
