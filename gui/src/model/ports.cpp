/*
 * Supplies the system side of the window: heap limits, thread priority, background threads and
 * opening paths in the default application. The launcher queues work for a starter thread, which
 * gives each piece its own detached thread, so callers are spared the cost of creating one.
 */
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

// On Linux a thread id here affects that thread alone, and threads it creates later inherit the
// priority. An unprivileged thread cannot raise itself again, so call this only from a worker.
void run_behind_the_window() {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

DetachedThreadLauncher::DetachedThreadLauncher(std::function<void()> wake) : wake_(std::move(wake)) {
  try {
    starter_ = std::thread([this] { run_starter(); });
  } catch (const std::system_error&) {
    // Without a starter, each launch makes its thread itself.
  }
}

// Work still queued is started before the join returns, but the detached threads are not waited
// for.
DetachedThreadLauncher::~DetachedThreadLauncher() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_one();
  if (starter_.joinable()) starter_.join();
}

Status DetachedThreadLauncher::launch(std::function<void()> work) {
  if (!starter_.joinable()) {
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
  {
    std::lock_guard lock(mu_);
    waiting_.push_back(std::move(work));
  }
  cv_.notify_one();
  return {};
}

void DetachedThreadLauncher::start(std::function<void()> work) const {
  // Shared ownership keeps the work callable here if the thread cannot be created; it then runs on
  // the starter and delays the queue.
  auto held = std::make_shared<std::function<void()>>(std::move(work));
  try {
    std::thread([held, wake = wake_]() {
      (*held)();
      if (wake) wake();
    }).detach();
  } catch (const std::system_error&) {
    (*held)();
    if (wake_) wake_();
  }
}

void DetachedThreadLauncher::run_starter() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      work = std::move(waiting_.front());
      waiting_.pop_front();
    }
    start(std::move(work));
  }
}

Status XdgOpener::open(const std::filesystem::path& path) {
  return platform::process::open_in_default_app(path);
}

}  // namespace tamsel::gui
