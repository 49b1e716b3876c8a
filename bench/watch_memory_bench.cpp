// The watcher's resident memory as the number of watched sessions grows, against the goal of at most
// 40 MiB with 50 watched sessions that have each made a take (what a take needs lives for the take,
// not for the session), and against the same watcher with one session, measured in the same run.
//
// Two watchers, each in a store of its own: one watching 1 session, one watching 50; every session
// makes its first take (the project file found at the start), then one more after a save; the
// resident size (VmRSS) and the peak (VmHWM) are read once every take has been made and the watcher
// has been idle for 3 s.
//
// Runs inside scripts/with-keyring (the sessions' keys live in the Secret Service).
#include <cstdio>
#include <string>
#include <vector>

#include "watcher_process.hpp"

using namespace tamsel::bench;
using namespace tamsel;

namespace {

struct Watched {
  std::unique_ptr<Store> store;
  std::vector<core::InitOutcome> sessions;
  std::unique_ptr<Started> watcher;
};

// A watcher of `count` sessions whose every session has made two takes.
Watched watch(const std::string& name, int count) {
  Watched w{std::make_unique<Store>(name), {}, {}};
  for (int i = 0; i < count; ++i) w.sessions.push_back(w.store->add_session("Song" + std::to_string(i)));
  w.watcher = w.store->start_watcher(name + ".log");
  w.store->wait_until_watching(w.sessions.size(), 1);
  for (std::size_t i = 0; i < w.sessions.size(); ++i) {
    const fs::path file = w.sessions[i].project_dir / ("Song" + std::to_string(i) + ".rpp");
    tamsel::testing::write_file(file.string() + ".saving", "<REAPER_PROJECT saved again\n>\n");
    fs::rename(file.string() + ".saving", file);
  }
  w.store->wait_until_watching(w.sessions.size(), 2);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return w;
}

}  // namespace

int main() {
  Watched one = watch("one", 1);
  Watched fifty = watch("fifty", 50);
  const double one_rss = static_cast<double>(status_number(one.watcher->pid(), "VmRSS")) / 1024;
  const double one_peak = static_cast<double>(status_number(one.watcher->pid(), "VmHWM")) / 1024;
  const double fifty_rss = static_cast<double>(status_number(fifty.watcher->pid(), "VmRSS")) / 1024;
  const double fifty_peak = static_cast<double>(status_number(fifty.watcher->pid(), "VmHWM")) / 1024;
  std::printf("watcher resident memory after two takes per session (peak in brackets)\n");
  std::printf("  %-24s %8.1f MiB (%.1f MiB), the reference\n", "1 watched session", one_rss, one_peak);
  std::printf("  %-24s %8.1f MiB (%.1f MiB) = %.2fx one session's; %.2f MiB more per session\n",
              "50 watched sessions", fifty_rss, fifty_peak, fifty_rss / one_rss, (fifty_rss - one_rss) / 49);
  std::printf("  50 sessions against the goal of at most 40 MiB: %.2fx\n", fifty_rss / 40.0);
  one.store->use();
  one.watcher->stop(SIGINT);
  fifty.store->use();
  fifty.watcher->stop(SIGINT);
  return 0;
}
