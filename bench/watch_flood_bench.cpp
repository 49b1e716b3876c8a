// The owner's Status requests while another local user floods the watcher's control socket with
// connections (arguments: seconds of flood, sessions), next to the same requests with no flood, in
// one run. Goal: every request answered within 100 ms during the flood.
//
// Needs root (the other user is made with useradd and acts through runuser) and runs inside
// scripts/with-keyring (the sessions' keys live in the Secret Service).
#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "tamsel/testing/other_user.hpp"
#include "watcher_process.hpp"

using namespace tamsel::bench;
using namespace tamsel;

namespace {

// Connects as fast as it can for the given seconds, holding up to 200 connections at a time; prints
// how many it made.
constexpr const char* kFlood = R"(
import socket, sys, time
name, seconds = sys.argv[1], float(sys.argv[2])
end = time.monotonic() + seconds
made = 0
held = []
while time.monotonic() < end:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect("\0" + name)
        made += 1
    except OSError:
        pass
    held.append(s)
    if len(held) >= 200:
        for h in held:
            h.close()
        held = []
print(made)
)";

struct Figures {
  double median = 0;
  double p99 = 0;
  double most = 0;
  std::size_t failed = 0;
  std::size_t count = 0;
};

Figures figures_of(std::vector<double> ms, std::size_t failed) {
  Figures f;
  f.failed = failed;
  f.count = ms.size();
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.median = median_of(ms);
  f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  f.most = ms.back();
  return f;
}

// Status requests one after another until `done` says stop; the milliseconds of each.
template <typename Done>
Figures requests_until(Done done) {
  std::vector<double> ms;
  std::size_t failed = 0;
  while (!done()) {
    const auto start = SteadyClock::now();
    if (ops::daemon_client::request_status().ok()) {
      ms.push_back(ms_since(start));
    } else {
      ++failed;
    }
  }
  return figures_of(std::move(ms), failed);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int sessions = argc > 2 ? std::atoi(argv[2]) : 5;
  if (seconds <= 0 || sessions < 0) fail("usage: watch_flood_bench [seconds] [sessions]");
  tamsel::testing::OtherUser other;
  if (!other.why_not().empty()) fail("no second user: " + other.why_not());

  Store store("store");
  for (int i = 0; i < sessions; ++i) store.add_session("Session-" + std::to_string(i));
  auto watcher = store.start_watcher("watcher.log");
  store.wait_until_watching(static_cast<std::size_t>(sessions), 1);
  const std::string name = ops::daemon_client::pipe_name(*ops::daemon_client::socket_path());

  const auto quiet_end = SteadyClock::now() + std::chrono::seconds(seconds);
  const Figures quiet = requests_until([&] { return SteadyClock::now() >= quiet_end; });

  auto flood = std::async(std::launch::async, [&] {
    return other.run({"/usr/bin/python3", "-c", kFlood, name, std::to_string(seconds)});
  });
  const Figures flooded =
      requests_until([&] { return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const auto made = flood.get();
  if (!made.ok() || !made->succeeded())
    fail("the flood did not run: " + (made.ok() ? made->err : made.error().chain()));
  const double connections = std::stod(made->out);

  std::printf("the owner's Status requests with %d watched sessions, %d s each\n", sessions, seconds);
  std::printf("  %-22s %8s %8s %8s %8s %8s\n", "", "requests", "failed", "median", "p99", "most");
  for (const auto& [label, f] :
       {std::pair<const char*, Figures>{"no flood", quiet}, {"another user's flood", flooded}}) {
    std::printf("  %-22s %8zu %8zu %6.2f ms %6.2f ms %6.2f ms\n", label, f.count, f.failed, f.median, f.p99,
                f.most);
  }
  std::printf("  the flood: %.0f connections, %.0f a second   (goal: every request within 100 ms)\n",
              connections, connections / seconds);
  std::printf("  watcher's threads after the flood: %llu\n",
              static_cast<unsigned long long>(status_number(watcher->pid(), "Threads")));
  watcher->stop(SIGINT);
  return 0;
}
