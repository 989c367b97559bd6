// pulsewright: serves the page and runs the host; `pulsewright invoke` drives the host from the
// console.

#include <clocale>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/console_page.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/run_page_host.h"
#include "cli/command_line.h"
#include "cli/session.h"
#include "cli/subcommands.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "scan/work_files.h"

namespace {

using pulsewright::app::ProgramOptions;

pulsewright::app::MainWindowOptions windowOptions(const ProgramOptions& options) {
  pulsewright::app::MainWindowOptions window;
  window.dataDir =
      options.dataDir.empty() ? pulsewright::platform::defaultDataDir() : options.dataDir;
  window.configDir =
      options.configDir.empty() ? pulsewright::platform::defaultConfigDir() : options.configDir;
  window.installDir = pulsewright::platform::executableDir();
  window.tempoModulePath = options.tempoModule;
  window.serviceUrl = options.serviceUrl;
  return window;
}

// Runs each command text in order through the console page, waiting until the host is idle
// after each one.
int runConsole(const ProgramOptions& options) {
  pulsewright::app::ConsolePage console(stdout, options.choose);
  pulsewright::app::MainWindowOptions consoleOptions = windowOptions(options);
  // The console writes the library as the window and the command line do, so it holds the same
  // data-folder lock for as long as it runs and is refused beside any of them.
  std::unique_ptr<pulsewright::platform::InstanceLock> lock;
  try {
    if (!pulsewright::platform::ensureDir(consoleOptions.dataDir))
      throw std::runtime_error("cannot create the data folder " + consoleOptions.dataDir);
    lock = pulsewright::cli::takeDataFolder(consoleOptions.dataDir);
  } catch (const pulsewright::cli::LibraryInUse& e) {
    std::fprintf(stderr, "pulsewright: %s\n", e.what());
    return pulsewright::cli::kExitInUse;
  }
  // A work file of its own, as the command line's, so that a crash leaves no file the window uses.
  consoleOptions.workFile = consoleOptions.dataDir + "/oldrate-console-" +
                            std::to_string(pulsewright::platform::currentProcessId()) + ".dat";
  // Only the files of runs that have ended are this run's to remove.
  pulsewright::scan::removeStaleWorkFiles(consoleOptions.dataDir, false);
  pulsewright::app::MainWindow mainWindow(consoleOptions);
  mainWindow.setChooser(&console);
  mainWindow.setDialogs(&console);
  mainWindow.initialise();
  mainWindow.attachPage(&console);
  for (const std::string& command : options.commands) {
    // The reply is printed on the window thread, right after the command, so that it stands
    // before every notification the command causes.
    mainWindow.window().runPageCall(
        [&] { console.printLine("reply", mainWindow.invoke(command)); });
    mainWindow.waitIdle();
  }
  // Workers stopped and joined and the library closed before the lock is given up.
  mainWindow.shutdown();
  std::remove(consoleOptions.workFile.c_str());
  lock.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Every number the program writes is formatted in the C locale; make sure nothing inherits the
  // user's locale by accident.
  std::setlocale(LC_ALL, "C");
  pulsewright::platform::showUtf8OnConsole();
  const std::vector<std::string> arguments = pulsewright::platform::programArguments(argc, argv);
  if (!arguments.empty() && pulsewright::cli::isSubcommand(arguments.front())) {
    return pulsewright::cli::runSubcommand(arguments);
  }
  ProgramOptions options;
  try {
    options = pulsewright::app::parseOptions(arguments);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pulsewright: %s\n\n%s", e.what(), pulsewright::app::usageText().c_str());
    return 2;
  }
  if (!options.logFile.empty() && !pulsewright::platform::setLogFile(options.logFile)) {
    std::fprintf(stderr, "pulsewright: cannot open the log file %s\n", options.logFile.c_str());
    return 2;
  }
  try {
    switch (options.mode) {
      case ProgramOptions::Mode::help:
        std::fputs(pulsewright::app::usageText().c_str(), stdout);
        std::printf("\nCommands (pulsewright COMMAND --help shows its options and an example):\n%s",
                    pulsewright::cli::subcommandsUsage().c_str());
        return 0;
      case ProgramOptions::Mode::version: std::puts("Pulsewright Version 1.0"); return 0;
      case ProgramOptions::Mode::invoke: return runConsole(options);
      case ProgramOptions::Mode::run:
        return pulsewright::app::runPageHost(options, windowOptions(options));
    }
  } catch (const std::exception& e) {
    pulsewright::platform::logError(e.what());
    std::fprintf(stderr, "pulsewright: %s\n", e.what());
    return 1;
  }
  return 1;
}
