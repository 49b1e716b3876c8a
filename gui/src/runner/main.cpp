// tamsel-gui: the desktop application. It takes no arguments.
#include <cstdio>
#include <cstdlib>

#include "tamsel/gui/runner/runner.hpp"

int main() {
  const int status = tamsel::gui::runner::run();
  // Operations still running on worker threads are not waited for, and must not meet the program's
  // static objects being torn down: end here.
  std::fflush(nullptr);
  std::_Exit(status);
}
