// The watcher at rest: 50 watched sessions in which nothing happens, measured from outside over
// 60 s (arguments: seconds, sessions), next to inotifywait watching the same folders in the same run
// (the least a watcher can do: one inotify descriptor, one blocked read).
//
//   wake-ups per second: the context switches of all the process's threads (voluntary and not), per
//   second of the measurement;
//   CPU: user and system time over the measurement;
//   stop: from SIGINT to the end of the process, with every session watched, over several starts.
//
// Runs inside scripts/with-keyring (the sessions' keys live in the Secret Service).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "watcher_process.hpp"

using namespace tamsel::bench;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int sessions = argc > 2 ? std::atoi(argv[2]) : 50;
  if (seconds <= 0 || sessions <= 0) fail("usage: watch_idle_bench [seconds] [sessions]");

  Store store("store");
  std::vector<std::string> folders;
  for (int i = 0; i < sessions; ++i)
    folders.push_back(store.add_session("Session-" + std::to_string(i)).project_dir);

  auto watcher = store.start_watcher("watcher.log");
  store.wait_until_watching(static_cast<std::size_t>(sessions), 1);  // each has its take of the file found
  std::vector<std::string> reference_command{"inotifywait", "-m", "-q", "-e", "modify,create,delete,move"};
  reference_command.insert(reference_command.end(), folders.begin(), folders.end());
  Started reference(reference_command, store.dir() / "inotifywait.log");
  std::this_thread::sleep_for(std::chrono::seconds(2));  // both at rest

  const Counters ours_before = counters_of(watcher->pid());
  const Counters ref_before = counters_of(reference.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Counters ours_after = counters_of(watcher->pid());
  const Counters ref_after = counters_of(reference.pid());

  auto per_second = [&](const Counters& a, const Counters& b) {
    return static_cast<double>(b.switches - a.switches) / seconds;
  };
  std::printf("%d idle watched sessions, %d s\n", sessions, seconds);
  std::printf("  %-28s %12s %12s\n", "", "tamsel-daemon", "inotifywait");
  std::printf("  %-28s %12.2f %12.2f   (goal: under 5)\n", "wake-ups per second",
              per_second(ours_before, ours_after), per_second(ref_before, ref_after));
  std::printf("  %-28s %12.1f %12.1f\n", "CPU time (ms)", ours_after.cpu_ms - ours_before.cpu_ms,
              ref_after.cpu_ms - ref_before.cpu_ms);
  std::printf("  %-28s %12llu %12llu\n", "threads' switches in total",
              static_cast<unsigned long long>(ours_after.switches),
              static_cast<unsigned long long>(ref_after.switches));

  // Stopping: SIGINT to the end of the process, each time with every session watched.
  std::vector<double> stops{watcher->stop(SIGINT)};
  for (int i = 0; i < 4; ++i) {
    auto again = store.start_watcher("watcher-" + std::to_string(i) + ".log");
    store.wait_until_watching(static_cast<std::size_t>(sessions), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stops.push_back(again->stop(SIGINT));
  }
  std::printf("  %-28s median %.1f ms, most %.1f ms over %zu stops   (goal: under 200 ms)\n", "stop",
              median_of(stops), *std::max_element(stops.begin(), stops.end()), stops.size());
  return 0;
}
