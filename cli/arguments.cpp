/*
 * Turns the words after a subcommand's name into an Arguments value. Each option word is looked up
 * first among the options common to every subcommand and then among the subcommand's own, and its
 * value is filed under the long name whichever spelling was typed. Words that are not options
 * become operands in the order given. Values stay text here; the two number readers are called
 * later by the subcommands, and every refusal is a UsageError.
 */
#include "cli/arguments.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace pulsewright::cli {
namespace {

const std::vector<OptionSpec>& commonOptions() {
  static const std::vector<OptionSpec> common{{"--data-dir", "", true, "a folder"},
                                              {"--config-dir", "", true, "a folder"},
                                              {"--tempo-module", "", true, "a file"},
                                              {"--log-file", "", true, "a file"},
                                              {"--json", "", false},
                                              {"--help", "-h", false}};
  return common;
}

const OptionSpec* findOption(const std::string& name, const std::vector<OptionSpec>& own) {
  // The common list comes first, so an own option with the same name as a common one is never
  // reached. The result points into one of the two lists, so own must outlive its use.
  for (const auto* list : {&commonOptions(), &own}) {
    for (const OptionSpec& spec : *list) {
      if (name == spec.longName || (!spec.shortName.empty() && name == spec.shortName))
        return &spec;
    }
  }
  return nullptr;
}

void store(Arguments& parsed, const OptionSpec& spec, const std::string& value) {
  const std::string& name = spec.longName;
  // Filed by long name: "-j4" and "--jobs=4" both end as values["--jobs"] = "4". A repeated option
  // overwrites its earlier value.
  if (name == "--data-dir") parsed.session.dataDir = value;
  else if (name == "--config-dir") parsed.session.configDir = value;
  else if (name == "--tempo-module") parsed.session.tempoModule = value;
  else if (name == "--log-file") parsed.logFile = value;
  else if (name == "--json") parsed.json = true;
  else if (name == "--help") parsed.help = true;
  else if (spec.takesValue) parsed.values[name] = value;
  else parsed.flags.insert(name);
}

}  // namespace

Arguments parseArguments(const std::vector<std::string>& arguments,
                         const std::vector<OptionSpec>& own) {
  Arguments parsed;
  bool onlyOperands = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An empty word and a lone "-" are operands too, as both are shorter than two characters.
    if (onlyOperands || argument.size() < 2 || argument[0] != '-') {
      parsed.operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      onlyOperands = true;
      continue;
    }
    std::string name = argument;
    // Optional rather than plain text, so that "--jobs=" counts as having an empty value instead
    // of taking the next word.
    std::optional<std::string> attached;
    if (argument.rfind("--", 0) == 0) {
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        attached = argument.substr(equals + 1);
      }
    } else if (argument.size() > 2) {
      // "-j4": a short option with its value attached.
      name = argument.substr(0, 2);
      attached = argument.substr(2);
    }
    const OptionSpec* spec = findOption(name, own);
    if (spec == nullptr) throw UsageError("unknown option '" + name + "'");
    if (!spec->takesValue) {
      // Refuses "--json=yes", and also bundled short options: "-hj" reads as "-h" with the value
      // "j".
      if (attached) throw UsageError(name + " takes no value");
      store(parsed, *spec, {});
      continue;
    }
    if (!attached) {
      // "--m3u8 --json" forgot the file; the next option is never taken for it.
      if (i + 1 >= arguments.size() || findOption(arguments[i + 1], own) != nullptr)
        throw UsageError(name + " needs " + spec->valueName);
      // Advancing i keeps the value from being read again as an operand or option. A word that
      // merely begins with "-" is accepted, so "-t -5" stores "-5".
      attached = arguments[++i];
    }
    store(parsed, *spec, *attached);
  }
  return parsed;
}

double parseNumber(const std::string& text, const std::string& what) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer must reach the end of the text, or "120bpm" would pass as 120. from_chars also
  // reads "inf" and "nan", hence the finite check.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      !std::isfinite(value)) {
    throw UsageError(what + " needs a number, not '" + text + "'");
  }
  return value;
}

int parseCount(const std::string& text, const std::string& what, int most) {
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // With most at 64, "0", "65" and "4.5" are all refused; digits too large for an int set
  // result.ec.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      value < 1 || value > most) {
    throw UsageError(what + " needs a whole number from 1 to " + std::to_string(most) + ", not '" +
                     text + "'");
  }
  return value;
}

}  // namespace pulsewright::cli
