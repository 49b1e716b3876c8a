// The desktop application with very many sessions registered, against a store of 38 sessions
// measured in the same run, each the real program on a virtual display:
//
//   first frame: the time from starting `tamsel-gui` to its first painted frame (the program writes
//                the count of frames it has painted to the file named by TAMSEL_GUI_FRAME_STATS);
//   moving:      the CPU time of the window's thread per frame built while the pointer moves over
//                the window (the side panel and the overview), from the thread's own run time.
//
// The large store registers 270,000 sessions: the first 38 are those of the small store, the rest
// name folders that are not there (the lists show them as missing), so that what is measured is what
// the window does with the registry's size. The goal for both figures is at most 1.5x the small store.
// The stores take turns, round after round, and the medians are compared.
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_studio.hpp"
#include "gui_process.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/testing/virtual_display.hpp"


namespace {

namespace fs = std::filesystem;
using namespace tamsel;
using Clock = std::chrono::steady_clock;

constexpr int kSmall = 38;
constexpr int kLarge = 270'000;

struct Stats {
  long painted = 0;
  long built = 0;
};

Stats read_stats(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  Stats s;
  if (in >> word >> s.painted >> word >> s.built) return s;
  return {};
}

// Nanoseconds the thread `tid` of `pid` has run on a CPU so far.
double run_ns(pid_t pid, pid_t tid) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/schedstat", pid, tid));
  double ns = 0;
  in >> ns;
  return ns;
}

struct Run {
  double first_frame_ms = -1;
  double cpu_ms_per_frame = -1;
  long frames = 0;
};

// One start of the program on the store `home`: its first painted frame, then the pointer moved over
// the window in 120 steps while the window thread's run time and frames are counted.
Run measure(const std::string& gui, const std::vector<std::string>& env, const fs::path& stats) {
  fs::remove(stats);
  Run run;
  std::vector<std::string> with = env;
  with.push_back("TAMSEL_GUI_FRAME_STATS=" + stats.string());
  const auto start = Clock::now();
  const pid_t pid = bench::spawn_with(gui, with);
  if (pid == 0) return run;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (read_stats(stats).painted >= 1) {
      run.first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (run.first_frame_ms >= 0) {
    // Let the start's work settle (the atlas, the first reads), then move.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<std::string> moves{"xdotool"};
    for (int i = 0; i < 120; ++i) {
      // Back and forth over the side panel and the overview.
      const int x = 20 + (i * 37) % 1000;
      const int y = 90 + (i * 53) % 600;
      for (const std::string& w : {std::string("mousemove"), std::to_string(x), std::to_string(y),
                                   std::string("sleep"), std::string("0.025")}) {
        moves.push_back(w);
      }
    }
    const Stats before = read_stats(stats);
    const double ns_before = run_ns(pid, pid);
    const pid_t mover = bench::spawn_args(moves, {});
    int status = 0;
    if (mover > 0) ::waitpid(mover, &status, 0);
    const Stats after = read_stats(stats);
    const double ns_after = run_ns(pid, pid);
    run.frames = after.built - before.built;
    if (run.frames > 0) run.cpu_ms_per_frame = (ns_after - ns_before) / 1e6 / static_cast<double>(run.frames);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// Arguments: an optional number of rounds (default 5), and another build's tamsel-gui to measure.
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  testing::VirtualDisplay display;
  if (display.name().empty()) {
    std::printf("many sessions: skipped (Xvfb could not be started)\n");
    return 0;
  }
  const fs::path work = fs::temp_directory_path() / fmt::format("tamsel-bench-sessions-{}", ::getpid());
  fs::create_directories(work / "config" / "tamsel-gui");
  std::ofstream(work / "config" / "tamsel-gui" / "config.json") << "{\"has_launched_before\": true}";
  bench::write_studio(work / "small", work / "music", {.sessions = kSmall, .takes = 10});
  // The large store: the same sessions, then folders that are not there.
  fs::create_directories(work / "large");
  auto reg = core::registry::read_registry(work / "small" / "registry.json").value();
  for (int s = kSmall; s < kLarge; ++s) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", s);
    const std::string name = fmt::format("Session {}", s);
    reg.projects.push_back({id, (work / "music" / name).string(), name, "2026-01-01T10:00:00+00:00"});
  }
  (void)core::registry::write_registry(work / "large" / "registry.json", reg);
  const auto registry_bytes = fs::file_size(work / "large" / "registry.json");
  ::unsetenv("TAMSEL_HOME");
  ::setenv("DISPLAY", display.name().c_str(), 1);

  const std::string gui = argc > 2 ? std::string(argv[2]) : std::string(TAMSEL_BIN_DIR) + "/tamsel-gui";
  auto with = [&](const fs::path& home) {
    return std::vector<std::string>{"XDG_CONFIG_HOME=" + (work / "config").string(),
                                    "XDG_CACHE_HOME=" + (work / "cache").string(),
                                    "TAMSEL_HOME=" + home.string()};
  };
  const fs::path stats = work / "frames";
  // One start of each first, not counted: files in memory, shaders compiled.
  (void)measure(gui, with(work / "small"), stats);
  (void)measure(gui, with(work / "large"), stats);

  std::vector<double> small_first, large_first, small_cpu, large_cpu;
  long small_frames = 0;
  long large_frames = 0;
  for (int r = 0; r < rounds; ++r) {
    const Run s = measure(gui, with(work / "small"), stats);
    const Run l = measure(gui, with(work / "large"), stats);
    small_first.push_back(s.first_frame_ms);
    large_first.push_back(l.first_frame_ms);
    small_cpu.push_back(s.cpu_ms_per_frame);
    large_cpu.push_back(l.cpu_ms_per_frame);
    small_frames += s.frames;
    large_frames += l.frames;
  }
  fs::remove_all(work);

  std::printf("many sessions, median of %d rounds (Xvfb, software OpenGL; registry %.1f MiB):\n", rounds,
              static_cast<double>(registry_bytes) / (1024.0 * 1024.0));
  std::printf(
      "  start to first painted frame: %d sessions %7.1f ms, %d sessions %7.1f ms = %.2fx (goal: at most "
      "1.5x)\n",
      kSmall, median(small_first), kLarge, median(large_first), median(large_first) / median(small_first));
  std::printf(
      "  window thread's CPU per frame, pointer moving: %d sessions %6.2f ms (%ld frames), %d sessions %6.2f "
      "ms "
      "(%ld frames) = %.2fx (goal: at most 1.5x)\n",
      kSmall, median(small_cpu), small_frames, kLarge, median(large_cpu), large_frames,
      median(large_cpu) / median(small_cpu));
  return 0;
}
