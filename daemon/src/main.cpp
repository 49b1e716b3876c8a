// tamsel-daemon: the background watcher and its status, install and uninstall commands.
#include "tamsel/daemon/cli.hpp"

int main(int argc, char** argv) {
  return tamsel::daemon::cli_main(argc, argv);
}
