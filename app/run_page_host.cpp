#include "app/run_page_host.h"

#include <cstdio>

namespace pulsewright::app {

int runPageHost(const ProgramOptions&, const MainWindowOptions&) {
  std::fprintf(stderr, "pulsewright: the page host is not available in this build\n");
  return 1;
}

}  // namespace pulsewright::app
