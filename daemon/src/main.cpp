// tamsel-daemon: the background watcher and its status, install and uninstall commands.
#include <malloc.h>

#include "tamsel/daemon/cli.hpp"

int main(int argc, char** argv) {
  // What a take uses lives for the take, not for the session's watch: its read buffers (a MiB
  // each) are mapped from the system and given back when the take ends, and each watch thread's
  // heap gives back what is free at its top. Fixed thresholds keep the allocator from raising
  // both after the first large buffer is freed, which would keep that much per watched session.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  return tamsel::daemon::cli_main(argc, argv);
}
