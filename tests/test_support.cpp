/*
 * Carries test data through the real module path and collects what comes out. Rows become unit and
 * module plans, the module writer turns a plan into bytes, MustRead parses them and Start builds
 * an engine from the result. Rendered output lands in a MemorySink and console text in a temporary
 * file. Whole programs run through the shell instead, with their output read back from files.
 * Failed checks in these helpers are recorded without stopping the test, so a caller still gets a
 * value back.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "dsp/random_source.h"
#include "engine/unit_types.h"
#include "platform/audio_device.h"

namespace qel::test {

// Rows {1, 2, 3} and {4, 5, 6} become 1, 4, 2, 5, 3, 6. The first row sets the width, and no rows
// give an empty vector.
std::vector<std::uint8_t> ColumnMajor(const Rows& rows) {
  const std::size_t count = rows.size();
  const std::size_t width = count == 0 ? 0 : rows[0].size();
  std::vector<std::uint8_t> cells(count * width);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(rows[i].size(), width) << "row " << i;
    for (std::size_t j = 0; j < width; ++j) cells[j * count + i] = rows[i][j];
  }
  return cells;
}

std::vector<StereoFrame> RenderFrames(Unit& unit, int frames, bool* result) {
  // A unit that reads its buffer takes the 7.0 as input, so units that process routed audio need
  // RenderAll with a buffer of their own.
  std::vector<StereoFrame> buffer(static_cast<std::size_t>(frames), StereoFrame{7.0f, 7.0f});
  const bool r = unit.Render(buffer.data(), frames);
  if (result != nullptr) *result = r;
  return buffer;
}

UnitPlan Block(std::uint8_t type, Rows rows, std::uint8_t voices) {
  UnitPlan u;
  u.type = type;
  u.voices = voices;
  u.rows = std::move(rows);
  return u;
}

Rows FilledRows(std::uint8_t type, std::uint8_t voices, int count, std::uint8_t value) {
  return Rows(static_cast<std::size_t>(count),
              std::vector<std::uint8_t>(static_cast<std::size_t>(ColumnCount(type, voices)), value));
}

std::vector<std::uint8_t> UnitCells(const UnitPlan& unit) {
  // Written by the module writer, after a master track with no rows: adding
  // the unit adds its type and render-order bytes to the module header and
  // its block after the master track's, so the block starts 2 bytes past
  // the end of the module without it.
  ModulePlan plan = SilentPlan(1);
  // The length must be taken before the unit is added, as it locates the new block. If it is 100,
  // the block starts at 102 and its cells at 109. The unit is the last block, so the cells run to
  // the end of the bytes.
  const std::size_t without = WriteModule(plan).size();
  plan.units.push_back(unit);
  plan.render_order = {0, 1};
  const std::vector<std::uint8_t> bytes = WriteModule(plan);
  constexpr std::size_t kBlockHeader = 7;
  return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(without + 2 + kBlockHeader),
                                   bytes.end());
}

// The song length comes from `rows` alone, since the master track has no rows of its own. Tempo
// 125 at 4 lines a beat gives 2646000 / 500 = 5,292 frames a row.
ModulePlan SilentPlan(std::int32_t rows) {
  ModulePlan plan;
  plan.tempo = 125;
  plan.lines_per_beat = 4;
  plan.song_length = rows;
  UnitPlan master;
  master.type = 0;
  plan.units.push_back(master);
  plan.render_order = {0};
  return plan;
}

ModulePlan GraphPlan(const std::vector<std::uint8_t>& types, std::vector<std::uint8_t> order,
                     std::vector<RoutePlan> routes, std::int32_t rows, std::uint16_t first_active,
                     std::uint16_t last_active) {
  ModulePlan plan = SilentPlan(rows);
  // Unit 0 is the master track SilentPlan already added, so types[0] is never read. The active
  // range applies to the added units only.
  for (std::size_t k = 1; k < types.size(); ++k) {
    UnitPlan u = Block(types[k], FilledRows(types[k], 0, 1, 0));
    u.first_active = first_active;
    u.last_active = last_active;
    plan.units.push_back(u);
  }
  plan.render_order = std::move(order);
  plan.routes = std::move(routes);
  return plan;
}

SongModule MustRead(const std::vector<std::uint8_t>& bytes) {
  ModuleError error;
  std::optional<SongModule> module = ReadModule(bytes, &error);
  EXPECT_TRUE(module.has_value()) << error.message;
  // Google Test's fatal assertions need a void function, so a failed read is recorded above and an
  // empty module returned.
  if (!module) return SongModule{};
  return *module;
}

std::unique_ptr<SongEngine> Start(const SongModule& module) {
  // Building the shared tables draws random numbers, so the restart must come before the engine
  // starts.
  RestartRandomSource();
  auto engine = std::make_unique<SongEngine>();
  AudioDevice device;
  EXPECT_TRUE(StartEngine(*engine, device, module));
  return engine;
}

bool MemorySink::Write(const void* data, std::size_t size, std::string*) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + size);
  return true;
}

// Overwrites bytes already written and never grows the vector: offset + size must not pass its
// end.
bool MemorySink::WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string*) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::copy(p, p + size, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

CapturedConsole::CapturedConsole() : file_(std::tmpfile()) {}
CapturedConsole::~CapturedConsole() { std::fclose(file_); }

std::string CapturedConsole::Text() const {
  // The flush and rewind are required between writing a stream and reading it. Reading on to the
  // end leaves the position there, so later output is appended and a second call returns the whole
  // text again.
  std::fflush(file_);
  std::rewind(file_);
  std::string text;
  int c = 0;
  while ((c = std::fgetc(file_)) != EOF) text.push_back(static_cast<char>(c));
  return text;
}

bool TestUnit::Render(StereoFrame* buffer, int frames) {
  ++renders;
  // Recorded before the loop overwrites the buffer, so it shows what was routed in. A render of no
  // frames records 0.
  first_input.push_back(frames > 0 ? buffer[0].left : 0.0f);
  for (int i = 0; i < frames; ++i) {
    buffer[i].left = add_ ? buffer[i].left + value_ : value_;
    buffer[i].right = add_ ? buffer[i].right + value_ : value_;
  }
  // The buffer is filled even when the result is false, so a caller that ignores the result mixes
  // audible values.
  return result_;
}

std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // Little-endian: bytes 24 01 00 00 in hex read as 292. Each byte is widened to unsigned first,
  // so the shift by 24 cannot reach a sign bit. Four bytes must exist from the offset on.
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

int RunCommand(const std::string& command) {
  // The call returns a wait status, not an exit code. A command that did not exit normally, such
  // as one killed by a signal, gives −1.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramRun RunProgram(const std::string& program, const std::string& dir, const std::string& args) {
  const std::string out = dir + "/stdout.txt";
  const std::string err = dir + "/stderr.txt";
  // The shell changes directory before it opens the output files, while Slurp reads them from this
  // process's directory, so `dir` must be absolute. Quotes keep spaces in the paths together;
  // `args` is left unquoted so that the shell splits it into separate arguments.
  const int status = RunCommand("cd '" + dir + "' && '" + program + "' " + args + " >'" + out + "' 2>'" + err + "'");
  return {status, Slurp(out), Slurp(err)};
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // Directories count as existing, and a symbolic link counts only if its target exists.
  return stat(path.c_str(), &st) == 0;
}

std::string TempDir() {
  // mkdtemp writes the unique name into this array, so it cannot be a string literal. Each
  // successful call makes a new directory, which is not removed here; on failure the shared /tmp
  // is returned.
  char pattern[] = "/tmp/qel_test_XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

}  // namespace qel::test
