#pragma once
// The arguments of one subcommand: the options every subcommand takes (data folder, config
// folder, tempo module, log file, --json, --help), the subcommand's own options, and its operands.

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/session.h"

namespace pulsewright::cli {

// A bad command line; the message is for the user.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct OptionSpec {
  std::string longName;   // "--tolerance"
  std::string shortName;  // "-j", or empty
  bool takesValue = false;
  std::string valueName = "a value";  // for "--m3u8 needs a file"
};

struct Arguments {
  SessionOptions session;
  std::string logFile;
  bool json = false;
  bool help = false;
  std::map<std::string, std::string> values;  // by long name, for options with a value
  std::set<std::string> flags;                // by long name, for options without one
  std::vector<std::string> operands;

  bool has(const std::string& longName) const {
    return flags.count(longName) != 0 || values.count(longName) != 0;
  }
};

// Reads the arguments after the subcommand's name. "--name=value" and "-jN" forms are accepted;
// "--" ends the options. Throws UsageError.
Arguments parseArguments(const std::vector<std::string>& arguments,
                         const std::vector<OptionSpec>& own);

// A number written in full ("120", "87.5"); throws UsageError naming what it was for.
double parseNumber(const std::string& text, const std::string& what);
// A whole number from 1 to most; throws UsageError naming what it was for.
int parseCount(const std::string& text, const std::string& what, int most);

}  // namespace pulsewright::cli
