#pragma once
// The program's main job: serve the page, open it in the browser and run until closed.

#include "app/main_window.h"
#include "app/options.h"

namespace pulsewright::app {

int runPageHost(const ProgramOptions& options, const MainWindowOptions& windowOptions);

}  // namespace pulsewright::app
