#pragma once
// The command line for scripts, beside the window:
//   pulsewright bpm FILE... [-j N] [--json]
//   pulsewright scan DIR [--measure] [-j N] [--json]
//   pulsewright match BPM [--tolerance N] [--half-time] [--m3u8 FILE] [--json]
//   pulsewright playlists [KEYWORD...] [--json]
//   pulsewright COMMAND --help
// Each uses the window's library, settings and data folder (--data-dir, --config-dir) and refuses
// to run while a window, a page or another command holds that folder.
//
// Exit status: 0 done; 1 the job or a part of it failed (bpm: any file); 2 a bad command line;
// 3 another Pulsewright holds the data folder; 130 interrupted (Ctrl+C, SIGTERM, SIGHUP), after
// reporting what was done.

#include <string>
#include <string_view>
#include <vector>

namespace pulsewright::cli {

// True when word names a subcommand of the command line.
bool isSubcommand(std::string_view word);

// Runs arguments[0] (a subcommand) with the rest and returns the exit status. Never throws.
int runSubcommand(const std::vector<std::string>& arguments);

// The part of pulsewright --help that lists the subcommands.
std::string subcommandsUsage();

// pulsewright COMMAND --help.
std::string subcommandHelp(std::string_view word);

}  // namespace pulsewright::cli
