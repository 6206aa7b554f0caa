// qelwav's command line, parsed by CLI11.
#include "app/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/help_format.h"
#include "app/usage_message.h"
#include "engine/song_engine.h"

namespace qel {
namespace {

// The project's version, which libqel and qelsong report too.
constexpr const char* kVersion = "qelwav " QEL_PROJECT_VERSION;
// In seconds, so one hour; the upper bound of both --tail and --fade-out, itself accepted.
constexpr double kMaxTailSeconds = 3600.0;
// Bounds -j and the default alike, see DefaultThreads.
constexpr int kMaxThreads = 1024;

// NaN passes every range check (it compares false), so each number taken
// from the command line must first be finite.
const CLI::Validator kFinite(
    [](const std::string& text) {
      // An empty string means the check passed. Text that is no number at all also passes here,
      // because the failed cast ends the condition before isfinite is asked; the option's own
      // conversion then refuses it. "nan" and "inf" do convert, and are refused.
      double value = 0.0;
      return CLI::detail::lexical_cast(text, value) && !std::isfinite(value) ? std::string("not a finite number")
                                                                             : std::string();
    },
    "", "finite");

// Printed below the option list in --help. The statuses repeat kExitIo and kExitBadInput, and the
// program description in ParseOptions states them once more, so change all of them together.
constexpr const char* kExitStatusText =
    "Exit status:\n"
    "  0  success\n"
    "  1  input/output failure: a file that cannot be read or written, a full disk\n"
    "  2  bad usage or bad module\n"
    "On SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXCPU, SIGUSR1, SIGUSR2,\n"
    "SIGALRM, SIGVTALRM, SIGPROF or SIGPOLL the temporary files are removed and the\n"
    "process ends by that signal (status 128 + its number in a shell); an existing\n"
    "file at the target is never touched by a failed or interrupted render.";

// The groups --help lists the options in, by their names.
void GroupOptions(CLI::App& cli) {
  // Names must match the registered ones exactly: get_option throws on an unknown name, and this
  // runs outside the try block of ParseOptions. An option missing from the table stays in CLI11's
  // default group. The grouping is for --help alone; --fade-out is listed under Rendering although
  // ParseOptions registers it among the output options.
  const std::pair<const char*, std::vector<const char*>> kGroups[] = {
      {"Rendering",
       {"--output", "--stems", "--tail", "--fade-out", "--float", "--quiet", "--threads", "--start", "--end", "--solo",
        "--mute"}},
      {"Encoded files",
       {"--format", "--bits", "--quality", "--rate", "--gain", "--normalize", "--true-peak", "--no-dither"}},
      {"Tags", {"--title", "--artist", "--album", "--date", "--track", "--genre", "--comment", "--replaygain"}},
      {"Summary (no rendering)", {"--info", "--json", "--graph"}},
      {"Playing", {"--play", "--watch", "--loop", "--audition", "--switch-at"}},
  };
  for (const auto& [group, names] : kGroups) {
    for (const char* name : names) cli.get_option(name)->group(group);
  }
}

}  // namespace

// Every option the program takes, in one place.
ExitStatus ParseOptions(int argc, char** argv, Options* options) {
  // The work goes in three steps: register each option with the field it fills, declare which
  // options need or exclude each other, then parse. Registering stores references to the fields,
  // so an option that is not given leaves the default from Options in place. After a failed parse
  // some fields may already be filled, so the caller should use none of them.
  CLI::App cli{
      "Renders a song module to a 16-bit stereo 44.1 kHz WAV file, or to FLAC, Ogg\n"
      "Vorbis, Opus, MP3 or another WAV with the output options.\n"
      "Without MODULE it renders the built-in song.\n"
      "Exit status: 0 success, 1 input/output failure, 2 bad usage or bad module."};
  cli.footer(kExitStatusText);
  // --version ends the parse by an exception, as --help does; the catch below turns both into
  // status 0.
  cli.set_version_flag("--version", kVersion, "print the version and exit");
  Options& o = *options;
  // A vector, so none, one or several modules are accepted; how many there were is looked at after
  // the parse.
  cli.add_option("MODULE", o.module_paths,
                 "song module (or song source, .toml) to render instead of the built-in song; - reads standard "
                 "input; several render each to NAME.wav in the -o DIR/ or the working directory");
  auto* output_option =
      cli.add_option("-o,--output", o.output_path,
                     "file to write (default: output.wav); its extension chooses the container; - writes to "
                     "standard output");
  // The returned pointer is kept, as for other options below, since needs and excludes take
  // options and not names.
  auto* info_option = cli.add_flag("--info", o.info, "print a summary of the module (no rendering)");
  // One-sided: --json without --info is a usage error, --info alone is fine.
  cli.add_flag("--json", o.json, "with --info: print the summary as JSON")->needs(info_option);
  auto* graph_option = cli.add_flag("--graph", o.graph, "print the unit graph in Graphviz DOT (no rendering)");
  auto* stems_option = cli.add_option("--stems", o.stems_dir,
                                      "also write one file per unit and the mix into DIR, in the output's format")
                           ->type_name("DIR");
  // Both ends of the range are allowed: 0 and 3600 pass, 3601 and -1 are refused.
  auto* tail_option = cli.add_option("--tail", o.tail_seconds,
                                     "render up to SECONDS more after the last row, until a second below -90 dBFS")
                          ->type_name("SECONDS")
                          ->check(kFinite)
                          ->check(CLI::Range(0.0, kMaxTailSeconds));
  auto* float_option = cli.add_flag("--float", o.float_samples, "write 32-bit float samples (32,768 = 1.0), unclamped");
  cli.add_flag("-q,--quiet", o.quiet, "print no banner, output line or progress bar");
  // The range applies to a number given on the command line, so -j 0 is refused. The default never
  // passes through it, which is why DefaultThreads does its own clamping.
  auto* threads_option = cli.add_option("-j,--threads", o.threads,
                                        "render on N threads (default: the cores it may run on); the same bytes")
                             ->type_name("N")
                             ->check(CLI::Range(1, kMaxThreads));
  // Stored as text. The three forms are not told apart here, so a malformed position does not fail
  // in this function.
  auto* start_option =
      cli.add_option("--start", o.start,
                     "write from this position: a row (384), bar:row (24:0) or seconds (12.5s); the render still "
                     "starts at row 0, and every file (the stems, any format) holds just the window")
          ->type_name("POS");
  auto* end_option = cli.add_option("--end", o.end, "write up to this position (same forms)")->type_name("POS");
  auto* solo_option = cli.add_option("--solo", o.solo, "hear only UNIT (index or name) and what it feeds; repeatable")
                          ->type_name("UNIT");
  auto* mute_option =
      cli.add_option("--mute", o.mute, "silence UNIT's routes (index or name); repeatable")->type_name("UNIT");
  OutputRequest& request = o.request;
  // Collected in a vector so that the whole set joins render_options below. An output option
  // registered outside it would be accepted together with --info, --graph or --play and have no
  // exclusion to stop it.
  std::vector<CLI::Option*> output_options = {
      cli.add_option("--format", request.format, "wav, flac, ogg, opus or mp3 (default: from the output's extension)")
          ->type_name("NAME"),
      cli.add_option("--bits", request.bits, "WAV and FLAC samples: 16 (default), 24, or 32f (WAV only)")
          ->check(CLI::IsMember({"16", "24", "32f"})),
      cli.add_option("--quality", request.quality, "FLAC, Ogg, Opus, MP3: 0 (smallest) to 10 (best)")
          ->check(kFinite)
          ->check(CLI::Range(0.0, 10.0)),
      cli.add_option("--rate", request.rate_hz, "convert the 44,100 Hz mix to HZ frames per second")
          ->type_name("HZ")
          ->check(CLI::Range(8000, 384000)),
      cli.add_option("--gain", request.gain_db, "scale the mix by DB decibels")
          ->type_name("DB")
          ->check(kFinite)
          ->check(CLI::Range(-120.0, 120.0)),
      cli.add_option("--normalize", request.normalize_lufs,
                     "scale the mix to LUFS integrated loudness (EBU R128); renders twice")
          ->type_name("LUFS")
          ->check(kFinite)
          ->check(CLI::Range(-70.0, 0.0)),
      cli.add_option("--true-peak", request.true_peak_dbtp, "with --normalize: keep the true peak at or below DBTP")
          ->type_name("DBTP")
          ->check(kFinite)
          ->check(CLI::Range(-30.0, 0.0)),
      cli.add_option("--fade-out", request.fade_out_seconds,
                     "fade the last SECONDS of what is written to silence (with --tail: of the whole tail, which "
                     "then runs its full length)")
          ->type_name("SECONDS")
          ->check(kFinite)
          ->check(CLI::Range(0.0, kMaxTailSeconds)),
      cli.add_flag("--no-dither", request.no_dither,
                   "round to 16 or 24 bits without dither after a level or rate change"),
      cli.add_option("--title", request.tags.title, "title tag (UTF-8; also from a song source's [song])"),
      cli.add_option("--artist", request.tags.artist, "artist tag"),
      cli.add_option("--album", request.tags.album, "album tag"),
      cli.add_option("--date", request.tags.date, "date tag: a year or YYYY-MM-DD")->type_name("DATE"),
      cli.add_option("--track", request.tags.track, "track number tag: N or N/TOTAL")->type_name("N"),
      cli.add_option("--genre", request.tags.genre, "genre tag"),
      cli.add_option("--comment", request.tags.comment, "comment tag"),
      cli.add_flag("--replaygain", request.replaygain,
                   "tag the file with the loudness it measures: ReplayGain, or R128 gain in Opus"),
  };
  // What makes sense just when something is rendered. --quiet is left out on purpose of the rules
  // below: it may go with --info, --graph and --play.
  std::vector<CLI::Option*> render_options = {output_option, stems_option, tail_option, float_option, threads_option,
                                              start_option,  end_option,   solo_option, mute_option};
  render_options.insert(render_options.end(), output_options.begin(), output_options.end());
  // CLI11 makes an exclusion hold in both directions, and counts just options that were given. The
  // default output.wav therefore does not clash with --info, while an explicit -o does.
  for (CLI::Option* render_only : render_options) {
    info_option->excludes(render_only);
    graph_option->excludes(render_only);
  }
  auto* play_option = cli.add_flag("--play", o.play,
                                   "play through the audio output instead of writing a file; MODULE may "
                                   "be a song source (.toml)");
  // This and the other playing options below need --play, so each of them alone is a usage error.
  cli.add_flag("--watch", o.playing.watch, "with --play: reload the song each time its file is saved")
      ->needs(play_option);
  cli.add_flag("--loop", o.playing.loop, "with --play: play again from the start when the song ends")
      ->needs(play_option);
  cli.add_option("--audition", o.playing.audition,
                 "with --play: only UNIT (an index or a name) and its effects, a note again and again; the note "
                 "keys change it, --watch reloads its settings")
      ->needs(play_option);
  // The words are matched exactly: "bar" passes, "Bar" does not.
  cli.add_option("--switch-at", o.playing.switch_at,
                 "with --play: a reload, solo or mute takes over at the next bar line (default), beat or row")
      ->check(CLI::IsMember({"bar", "beat", "row"}))
      ->needs(play_option);
  // --start, --end, --solo and --mute are shared: the part written, or the part played.
  for (CLI::Option* file_only : render_options) {
    // Five render options stay usable with --play: the thread count and the four shared ones. So
    // --play --solo 2 parses, while --play --gain 3 is refused.
    if (file_only != threads_option && file_only != start_option && file_only != end_option &&
        file_only != solo_option && file_only != mute_option) {
      play_option->excludes(file_only);
    }
  }
  // excludes returns the option it was called on, so both exclusions belong to --play. With the
  // next line, --play, --info and --graph rule each other out pair by pair.
  play_option->excludes(info_option)->excludes(graph_option);
  info_option->excludes(graph_option);
  // Has to follow the last registration, since it looks the options up by name.
  GroupOptions(cli);
  UseHelpFormatter(cli);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The result holds 0, which differs from an empty ExitStatus: it ends the program successfully
    // instead of letting it go on to render. cli.exit prints the help or version text.
    if (e.get_exit_code() == 0) return cli.exit(e);  // --help, --version
    std::fprintf(stderr, "qelwav: %s\nRun with --help for more information.\n", UsageMessage(cli, e).c_str());
    // CLI11 has exit codes of its own for bad usage, 105 for a failed check for example; the
    // documented status 2 replaces them.
    return kExitBadInput;
  }
  // Set for exactly one module. With several it stays empty just as with none, so an empty
  // module_path means the built-in song only when module_paths is empty too.
  if (o.module_paths.size() == 1) o.module_path = o.module_paths.front();
  // The default is not empty, so this catches an empty name given explicitly, which no check on
  // the option itself refuses.
  if (o.output_path.empty()) {
    Complain("-o", "an empty file name; expected a WAV file to write, or - for standard output");
    return kExitBadInput;
  }
  return std::nullopt;
}

// Keeps the default within what -j accepts: 8 usable cores give 8 threads, 2048 give 1024. Options
// calls this as a member initializer, so it runs whenever an Options is made with its defaults,
// before any parsing.
int DefaultThreads() { return std::min(UsableCores(), kMaxThreads); }

}  // namespace qel
