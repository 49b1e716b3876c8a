// tamsel-gui: the desktop application. It takes no arguments.
#include "tamsel/gui/runner/runner.hpp"

int main() {
  return tamsel::gui::runner::run();
}
