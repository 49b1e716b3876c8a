#include "tamsel/gui/model/ports.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "tamsel/platform/process.hpp"

namespace tamsel::gui {

void keep_heaps_small() {
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

void run_behind_the_window() {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

Status DetachedThreadLauncher::launch(std::function<void()> work) {
  try {
    std::thread([work = std::move(work), wake = wake_]() {
      work();
      if (wake) wake();
    }).detach();
  } catch (const std::system_error&) {
    return Error("failed to spawn thread");
  }
  return {};
}

Status XdgOpener::open(const std::filesystem::path& path) {
  return platform::process::open_in_default_app(path);
}

}  // namespace tamsel::gui
