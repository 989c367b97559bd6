/*
 * Turns the command line into a ProgramOptions value in one left-to-right pass and reports bad
 * input by throwing std::invalid_argument. An index shared between the loop and the valueOf lambda
 * lets an option consume the argument after it. Plain arguments are accepted only in invoke mode,
 * where they are collected as commands in the order given.
 */
#include "app/options.h"

#include <charconv>
#include <stdexcept>

namespace pulsewright::app {
namespace {

unsigned short parsePort(const std::string& text) {
  unsigned value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Three checks are needed: from_chars reports empty text, a sign or overflow through ec, stops
  // early at the "x" of "80x", and accepts 70000 because unsigned is wider than a port. Only after
  // the range check does the narrowing cast keep the value.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value > 65535) {
    throw std::invalid_argument("--port needs a number from 0 to 65535, not '" + text + "'");
  }
  return static_cast<unsigned short>(value);
}

}  // namespace

std::string usageText() {
  return "Usage:\n"
         "  pulsewright [OPTIONS]                    open the program's window (on a desktop)\n"
         "  pulsewright invoke [OPTIONS] COMMAND...  run commands through the console page\n"
         "\n"
         "Options:\n"
         "  --data-dir DIR       library, work file and submission files (default: $XDG_DATA_HOME/pulsewright)\n"
         "  --config-dir DIR     settings (default: $XDG_CONFIG_HOME/pulsewright)\n"
         "  --address ADDR       address to serve the page on (default: 127.0.0.1)\n"
         "  --port N             port to serve the page on (default: a free port)\n"
         "  --browser            serve the page and open it in the browser instead of the window\n"
         "  --no-browser         print the page's address, open neither window nor browser\n"
         "  --service-url URL    submission service for this run (overrides the setting)\n"
         "  --tempo-module PATH  tempo detector module to load\n"
         "  --log-file FILE      write the log there instead of standard error\n"
         "  --choose PATH        invoke: what the folder chooser returns (cancels without it)\n"
         "  --help, --version\n";
}

ProgramOptions parseOptions(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  std::size_t i = 0;
  // The word selects the mode only as the first argument; anywhere else it is treated like any
  // other plain argument.
  if (!arguments.empty() && arguments[0] == "invoke") {
    options.mode = ProgramOptions::Mode::invoke;
    i = 1;
  }
  auto valueOf = [&](const std::string& option) -> std::string {
    // The check runs before i moves, so an option at the very end throws instead of reading past
    // the vector.
    if (i + 1 >= arguments.size()) throw std::invalid_argument(option + " needs a value");
    // Advancing the shared index keeps the loop from seeing the value again. The value is taken as
    // it stands, even when it begins with two dashes.
    return arguments[++i];
  };
  bool onlyCommands = false;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // rfind with position 0 tests only the start of the text, so this branch takes whatever does
    // not begin with two dashes, plus the bare separator and everything after it.
    if (onlyCommands || argument.rfind("--", 0) != 0 || argument == "--") {
      // Only the first separator is swallowed. In "invoke -- --help --" the commands are "--help"
      // and "--".
      if (argument == "--" && !onlyCommands) {
        onlyCommands = true;
        continue;
      }
      if (options.mode != ProgramOptions::Mode::invoke) {
        throw std::invalid_argument("unexpected argument '" + argument + "'");
      }
      options.commands.push_back(argument);
      continue;
    }
    // Each match overwrites its field, so when an option with a value is repeated the last one
    // stands.
    if (argument == "--help") options.mode = ProgramOptions::Mode::help;
    else if (argument == "--version") options.mode = ProgramOptions::Mode::version;
    else if (argument == "--data-dir") options.dataDir = valueOf(argument);
    else if (argument == "--config-dir") options.configDir = valueOf(argument);
    else if (argument == "--address") options.address = valueOf(argument);
    else if (argument == "--port") options.port = parsePort(valueOf(argument));
    else if (argument == "--no-browser") options.openBrowser = false;
    else if (argument == "--browser") options.browser = true;
    else if (argument == "--service-url") options.serviceUrl = valueOf(argument);
    else if (argument == "--tempo-module") options.tempoModule = valueOf(argument);
    else if (argument == "--log-file") options.logFile = valueOf(argument);
    else if (argument == "--choose") options.choose = valueOf(argument);
    else throw std::invalid_argument("unknown option '" + argument + "'");
  }
  return options;
}

}  // namespace pulsewright::app
