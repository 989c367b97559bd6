/*
 * Runs one subcommand from its words to an exit status. A single static table holds each
 * subcommand's texts, its option list and its run function, and lookup, usage, help and running
 * all read from it. Running parses the words first, answers a help request next, then sets up
 * logging, and only then calls the subcommand. Errors thrown on the way become a message on
 * standard error and a distinct status.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>

#include "cli/subcommands.h"
#include "library/track_library.h"
#include "platform/log.h"

namespace pulsewright::cli {
namespace {

// One row of the table. The texts are pasted together by subcommandHelp, so help and example end
// with a line feed while synopsis and summary do not.
struct Subcommand {
  const char* name;
  const char* synopsis;
  const char* summary;  // one line for pulsewright --help
  const char* help;
  const char* example;
  // Called before each parse to get the subcommand's own options; the common ones are added by the
  // parser and must not be repeated here.
  std::vector<OptionSpec> (*options)();
  // Gets parsed but not yet validated arguments: operand counts and number ranges are checked
  // inside, by throwing UsageError.
  int (*run)(const Arguments&);
};

// Closes every subcommand's help. It is plain text, so a change to the parser's common options or
// to the exit statuses has to be repeated here by hand. The leading line feed leaves a blank line
// after the example.
constexpr const char* kCommonHelp =
    "\n"
    "Options of every command:\n"
    "  --data-dir DIR       the library and work files (default: $XDG_DATA_HOME/pulsewright)\n"
    "  --config-dir DIR     settings (default: $XDG_CONFIG_HOME/pulsewright)\n"
    "  --tempo-module PATH  tempo detector module to load\n"
    "  --log-file FILE      write warnings and errors there instead of standard error\n"
    "  --json               one JSON document on standard output instead of lines\n"
    "  -h, --help           this help\n"
    "\n"
    "The command uses the window's library and refuses to run while the window (or its page, or\n"
    "another command) is open on the same data folder.\n"
    "Exit status: 0 done, 1 failed (or a part failed), 2 bad command line, 3 data folder in use,\n"
    "130 interrupted (what was done is still reported).\n";

// Rows are filled by position, and the first five members are all text, so two swapped strings
// would still compile. The order of the rows is the order of the usage list. An option added to a
// subcommand's options function needs its line in the help text here as well.
const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> list{
      {"bpm", "bpm FILE... [-j N] [--json]",
       "print the tempo of audio files, measuring the unknown ones",
       "Prints the tempo of each audio file (MP3, WMA, M4A/MP4/M4B, AAC, FLAC, Ogg, Opus, WAV, AIFF)\n"
       "as \"BPM<TAB>FILE\", in the order given. A tempo the\n"
       "library holds is used as it is; the others are measured and stored in the library.\n"
       "A file that fails is named on standard error, and the exit status is then 1.\n"
       "\n"
       "  -j, --jobs N         measure on N workers (default: the MeasureWorkers setting, else one\n"
       "                       per core)\n",
       "  pulsewright bpm ~/Music/run/*.mp3\n", bpmOptions, runBpm},
      {"scan", "scan DIR [--measure] [-j N] [--json]",
       "list the audio files under a folder with their tempo",
       "Lists every audio file under DIR (sub-folders included) as \"BPM<TAB>PATH\", the BPM\n"
       "empty when the library has no tempo for the file; only MP3 and WMA files when the\n"
       "ScanFormats setting is \"mp3wma\". A progress bar shows on a terminal.\n"
       "A folder that cannot be read, and a file whose name cannot be listed (it holds \"|\"),\n"
       "is named on standard error (in --json as status \"unread\" or \"skipped\"), and the exit\n"
       "status is then 1.\n"
       "\n"
       "  --measure            measure and store the tempo of every file that has none\n"
       "  -j, --jobs N         measure on N workers\n",
       "  pulsewright scan ~/Music --measure\n", scanOptions, runScan},
      {"match", "match BPM [--tolerance N] [--half-time] [--m3u8 FILE] [--json]",
       "list the tracks near a tempo, optionally as a playlist file",
       "Lists the library's tracks whose tempo lies within the tolerance of BPM as\n"
       "\"BPM<TAB>ARTIST<TAB>TITLE<TAB>PATH\", the closest first (in columns on a terminal),\n"
       "then the number of tracks and their total time on standard error.\n"
       "\n"
       "  -t, --tolerance N    how far from BPM, 2 to 100 (default: 4)\n"
       "  --half-time          also the tracks at half the tempo (within half the tolerance)\n"
       "  --m3u8 FILE          also write the tracks as an M3U8 playlist\n",
       "  pulsewright match 170 --tolerance 3 --m3u8 ~/Music/tempo-run.m3u8\n", matchOptions,
       runMatch},
      {"playlists", "playlists [KEYWORD...] [--json] | playlists --m3u8 ID FILE",
       "list the stored playlists, or write one as a playlist file",
       "Lists the stored playlists whose name, genre or description contains one of the keywords\n"
       "(every playlist without one) as \"ID<TAB>NAME<TAB>GENRE<TAB>TRACKS<TAB>DESCRIPTION\"\n"
       "(in columns on a terminal). With none to list it says so on standard error.\n"
       "\n"
       "  --m3u8 ID FILE       write the playlist with that ID as an M3U8 playlist file\n",
       "  pulsewright playlists morning\n"
       "  pulsewright playlists --m3u8 3 ~/Music/morning.m3u8\n",
       playlistsOptions, runPlaylists},
      {"workout", "workout render PLAN_OR_NAME --out DIR [--stretch N%] [--cues] [--single-file]",
       "copy a workout or playlist into a folder, every track stretched to its cadence",
       "Copies a workout \"at the cadence\" into a folder named after it inside DIR: each track\n"
       "time-stretched with its pitch kept so that its tempo (or its half or double) is the cadence of\n"
       "its place in the workout; a \"cut\" segment ends at its end with a fade. PLAN_OR_NAME is a\n"
       "workout playlist saved from the builder, a saved plan or template by name, or plan text\n"
       "(\"5:00 at 150, 3 x (2:00 at 178 cut, 1:30 at 150 cut)\"), which the planner fills from the\n"
       "library. Prints the files made; the user's own files are only read.\n"
       "\n"
       "  -o, --out DIR        where the workout's folder is made\n"
       "  --stretch N%         the largest stretch made (default 8 %; 0: none); the planner may use\n"
       "                       tracks within it\n"
       "  --cues               spoken cues at each segment's start (espeak-ng)\n"
       "  --single-file        one continuous file with a chapter per segment\n"
       "  --format mp3|m4a     MP3 (default) or AAC in M4A\n"
       "  --bitrate N          kbit/s (default 192)\n"
       "  --fade N             seconds of the fade at a cut (default 3)\n"
       "  --crossfade N        a segment's tracks overlap by N seconds (with --single-file)\n"
       "  --cadence N          NAME is any saved playlist: every track stretched to N steps\n"
       "                       per minute (a copy at a cadence; nothing is cut)\n"
       "  --language CODE      the cues' language (default: the locale's)\n"
       "  -j, --jobs N         tracks rendered at once (default: one per core)\n",
       "  pulsewright workout render \"5:00 at 150, 20:00 at 170, 5:00 at 150\" --out ~/Music/runs\n",
       workoutOptions, runWorkout},
  };
  return list;
}

// Matches the whole word with case counted, so "BPM" and "play" find nothing. The pointer stays
// valid for the rest of the run because the table is static and never changed.
const Subcommand* findSubcommand(std::string_view word) {
  for (const Subcommand& command : subcommands()) {
    if (word == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

// Uses the same lookup as runSubcommand, so a word accepted here is not turned down there as
// unknown.
bool isSubcommand(std::string_view word) { return findSubcommand(word) != nullptr; }

std::string subcommandsUsage() {
  std::string text;
  for (const Subcommand& command : subcommands()) {
    std::string name = command.name;
    // Pads the name to 12 columns, yet keeps at least two spaces after a long one: "bpm" grows to
    // 12, while a name of 11 letters would grow to 13 and push its summary to the right.
    name.resize(std::max<std::size_t>(name.size() + 2, 12), ' ');
    text += "  " + name + command.summary + "\n";
  }
  return text;
}

std::string subcommandHelp(std::string_view word) {
  const Subcommand* command = findSubcommand(word);
  // An unknown word gives empty text, which a caller can tell from real help since that is never
  // empty.
  if (command == nullptr) return {};
  return "Usage: pulsewright " + std::string(command->synopsis) + "\n\n" + command->help +
         "\nExample:\n" + command->example + kCommonHelp;
}

// Takes the subcommand's name as the first word. The order of the steps matters: help must be
// answered before anything is opened, and the log must be set before the subcommand can write to
// it.
int runSubcommand(const std::vector<std::string>& arguments) {
  // front() may not be called on an empty list, so no words at all is handled as an unknown
  // command.
  const Subcommand* command = arguments.empty() ? nullptr : findSubcommand(arguments.front());
  if (command == nullptr) {
    std::fprintf(stderr, "pulsewright: unknown command\n");
    return kExitUsage;
  }
  // Declared outside the try block because help, logging and the run all read it afterwards.
  Arguments parsed;
  try {
    // Skips the name itself. The temporary option list lives until the call returns, which is
    // enough, as the result keeps copies of the names and no pointers into the list.
    parsed = parseArguments({arguments.begin() + 1, arguments.end()}, command->options());
  } catch (const UsageError& e) {
    // A bad command line shows the reason and then the full help, both on standard error, so that
    // standard output stays empty for a script.
    std::fprintf(stderr, "pulsewright %s: %s\n\n%s", command->name, e.what(),
                 subcommandHelp(command->name).c_str());
    return kExitUsage;
  }
  // Requested help goes to standard output with status 0. It comes before run, so "bpm --help"
  // works without a FILE, but after parsing, so "bpm --help --bogus" is still a usage error.
  if (parsed.help) {
    std::fputs(subcommandHelp(command->name).c_str(), stdout);
    return kExitOk;
  }
  // Only what goes wrong reaches standard error; the window's informational lines would drown
  // a script's own output.
  platform::setLogLevel(platform::LogLevel::warning);
  // An empty name, as from "--log-file=", counts as no log file. One that cannot be opened stops
  // the command before any work is done, with the status of a bad command line.
  if (!parsed.logFile.empty() && !platform::setLogFile(parsed.logFile)) {
    std::fprintf(stderr, "pulsewright: cannot open the log file %s\n", parsed.logFile.c_str());
    return kExitUsage;
  }
  // The handlers are tried from top to bottom, so the one for std::exception has to stay last:
  // UsageError derives from it and would otherwise lose its help text and its own status.
  try {
    return command->run(parsed);
  } catch (const UsageError& e) {
    // Reached for mistakes the parser cannot see, such as "bpm" without a FILE or "-j 0", and
    // answered just like a parse error.
    std::fprintf(stderr, "pulsewright %s: %s\n\n%s", command->name, e.what(),
                 subcommandHelp(command->name).c_str());
    return kExitUsage;
  } catch (const LibraryInUse& e) {
    std::fprintf(stderr, "pulsewright: %s\n", e.what());
    // A status of its own lets a script tell a data folder in use, where a later try may succeed,
    // from a job that failed.
    return kExitInUse;
  } catch (const library::CppSQLite3Exception& e) {
    // A locked database gets the fixed busy text instead of the database's own message. Both cases
    // end with the same status, so only the text tells them apart.
    if (e.isLockError()) {
      std::fprintf(stderr, "pulsewright: %s\n", library::kLibraryBusyText);
    } else {
      std::fprintf(stderr, "pulsewright: the library failed: %s\n", e.what());
    }
    return kExitFailed;
  } catch (const std::exception& e) {
    // Whatever other standard exception a subcommand lets through ends here as a plain failure,
    // without the help text, since the command line was not at fault.
    std::fprintf(stderr, "pulsewright: %s\n", e.what());
    return kExitFailed;
  }
}

}  // namespace pulsewright::cli
