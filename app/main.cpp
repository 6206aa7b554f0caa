// qelwav: renders a song module to a 16-bit stereo 44.1 kHz WAV file.
//
//   module bytes → checked SongModule → SongEngine → rows → mix → WAV file
//
// Exit status: 0 success, 1 input/output failure, 2 bad usage or bad module.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/renderer.h"
#include "app/wav_header.h"
#include "engine/song_engine.h"
#include "engine/song_module.h"
#include "platform/audio_device.h"
#include "platform/files.h"
#include "song/builtin_module.h"

namespace {

constexpr int kExitIo = 1;
constexpr int kExitBadInput = 2;

class FileSink : public qel::WavSink {
 public:
  explicit FileSink(qel::OutputFile& file) : file_(file) {}
  bool Write(const void* data, std::size_t size, std::string* error) override { return file_.Write(data, size, error); }
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* error) override {
    return file_.WriteAt(offset, data, size, error);
  }

 private:
  qel::OutputFile& file_;
};

void Complain(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "qelwav: %s: %s\n", where.c_str(), what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Renders a song module to a 16-bit stereo 44.1 kHz WAV file.\n"
               "Without MODULE it renders the built-in song.\n"
               "Exit status: 0 success, 1 input/output failure, 2 bad usage or bad module."};
  std::string module_path;
  std::string output_path = "output.wav";
  cli.add_option("MODULE", module_path, "song module to render instead of the built-in song");
  cli.add_option("-o,--output", output_path, "WAV file to write (default: output.wav)");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e);
    return status == 0 ? 0 : kExitBadInput;
  }

  // 1. The module: the built-in song or a file, checked whole before anything
  //    is rendered or written.
  std::vector<std::uint8_t> file_bytes;
  std::span<const std::uint8_t> bytes = qel::BuiltinModule();
  const std::string module_name = module_path.empty() ? "built-in song" : module_path;
  if (!module_path.empty()) {
    std::string error;
    if (!qel::ReadWholeFile(module_path, &file_bytes, &error)) {
      Complain(module_name, error);
      return kExitIo;
    }
    bytes = file_bytes;
  }
  qel::ModuleError module_error;
  const std::optional<qel::SongModule> module = qel::ReadModule(bytes, &module_error);
  if (!module) {
    Complain(module_name, module_error.message);
    return kExitBadInput;
  }
  for (const std::string& warning : module->warnings) Complain(module_name, "warning: " + warning);
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(qel::TotalFrames(*module)) * 4;
  if (data_bytes > qel::kMaxWavDataBytes) {
    Complain(module_name, "the song would render " + qel::FormatCount(data_bytes) +
                              " bytes of sound, more than a WAV file's 32-bit sizes can describe (" +
                              qel::FormatCount(qel::kMaxWavDataBytes) + ")");
    return kExitBadInput;
  }

  // 2. The engine.
  qel::PrintBanner(stdout);
  qel::AudioDevice device;
  qel::SongEngine engine;
  qel::StartEngine(engine, device, *module);
  for (const std::string& warning : engine.warnings) Complain(module_name, "warning: " + warning);

  // 3. The rows, into a file that takes the output name only when complete.
  qel::PrintOutputLine(stdout, output_path);
  qel::OutputFile output;
  std::string error;
  if (!output.Open(output_path, &error)) {
    Complain(output_path, error);
    return kExitIo;
  }
  qel::PrintProgressBar(stdout);
  FileSink sink(output);
  if (!qel::RenderSong(engine, sink, stdout, &error) || !output.Commit(&error)) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
    Complain(output_path, error);
    return kExitIo;
  }
  return 0;
}
