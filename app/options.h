// qelwav's command line: the options, their groups in --help, and the
// checks CLI11 makes of them.
#pragma once

#include <string>
#include <vector>

#include "app/messages.h"
#include "app/output_choice.h"
#include "app/player.h"

namespace qel {

// The threads a render uses without -j: the cores it may run on.
int DefaultThreads();

// What the command line asks for.
struct Options {
  std::string module_path;                // empty: the built-in song
  std::vector<std::string> module_paths;  // as given: none, one, or a batch
  std::string output_path = "output.wav";
  std::string stems_dir;
  double tail_seconds = 0.0;
  bool info = false;
  bool json = false;
  bool graph = false;
  bool float_samples = false;
  bool quiet = false;
  int threads = DefaultThreads();
  std::string start;  // positions, empty: the song's start and end
  std::string end;
  std::vector<std::string> solo;
  std::vector<std::string> mute;
  OutputRequest request;  // container, samples, rate, level, tags
  bool play = false;      // --play: the player takes over, with the fields below
  PlayOptions playing;
};

// Parses the command line into `options`; --help and --version print and end
// with status 0, bad usage says why and ends with status 2.
ExitStatus ParseOptions(int argc, char** argv, Options* options);

}  // namespace qel
