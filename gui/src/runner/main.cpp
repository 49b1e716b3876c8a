// tamsel-gui: the desktop application. It takes no arguments.
#include <cstdio>
#include <cstdlib>

#include "tamsel/gui/model/ports.hpp"
#include "tamsel/gui/runner/runner.hpp"

int main() {
  tamsel::gui::keep_heaps_small();
  const int status = tamsel::gui::runner::run();
  // Operations still running on worker threads are not waited for, and must not meet the program's
  // static objects being torn down: end here.
  std::fflush(nullptr);
  std::_Exit(status);
}
