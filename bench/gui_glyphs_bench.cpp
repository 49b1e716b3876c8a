// The desktop application with many distinct characters in its sessions' names, against the same
// store with plain ASCII names measured in the same run: for 3,000, 8,000 and 21,000 distinct
// Chinese characters in the registry's titles (ten a title, as many sessions as that takes), the time
// from starting `tamsel-gui` to its first painted frame on a virtual display, its resident memory once
// its window has settled, and the longest frame of its window's thread after a new character appears
// in every title while it runs, and the longest the window's thread spent swapping in a font atlas (the
// program keeps both in the file named by TAMSEL_GUI_FRAME_STATS).
// Each store is started in turn, round after round, and the medians are compared.
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fake_studio.hpp"
#include "gui_process.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/testing/virtual_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamsel;
using Clock = std::chrono::steady_clock;

constexpr int kPerTitle = 10;
constexpr char32_t kFirst = 0x4E00;
// Beyond every title's characters: the one that appears while the window runs.
constexpr char32_t kNewCharacter = 0x9F8D;

std::map<std::string, double> stats_of(const fs::path& stats) {
  std::map<std::string, double> out;
  std::ifstream in(stats);
  std::string word;
  double value = 0;
  while (in >> word >> value) out[word] = value;
  return out;
}

double resident_mib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Waits until the program has painted no new frame for `quiet`; false when it did not paint or
// settle within `limit`.
bool settle(const fs::path& stats, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  double frames = -1;
  auto since = Clock::now();
  while (Clock::now() < end) {
    const double now = stats_of(stats)["frames"];
    if (now != frames) {
      frames = now;
      since = Clock::now();
    } else if (frames >= 1 && Clock::now() - since >= quiet) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct Run {
  double first_ms = -1;
  double resident = -1;
  double longest_after_new_ms = -1;
  double longest_swap_ms = -1;  // of the whole run
};

// Every title of the registry of `home` with `c` added.
void add_to_titles(const fs::path& home, char32_t c) {
  auto entries = core::registry::load_entries();
  if (!entries) return;
  core::Registry reg = core::Registry::new_registry();
  reg.projects = *entries;
  for (auto& p : reg.projects) {
    std::string title = p.title.value_or("");
    title += ' ';
    core::utf8::append(title, c);
    p.title = title;
  }
  (void)core::registry::write_registry(home / "registry.json", reg);
}

Run run_once(const std::string& program, const std::vector<std::string>& env, const fs::path& home,
             const fs::path& stats) {
  fs::remove(stats);
  ::setenv("TAMSEL_HOME", home.c_str(), 1);
  auto with_stats = env;
  with_stats.push_back("TAMSEL_GUI_FRAME_STATS=" + stats.string());
  Run run;
  const fs::path registry = home / "registry.json";
  const std::string saved = [&] {
    std::ifstream in(registry);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const auto start = Clock::now();
  const pid_t pid = bench::spawn_with(program, with_stats);
  if (pid == 0) return run;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (stats_of(stats)["frames"] >= 1) {
      run.first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (run.first_ms >= 0 && settle(stats, std::chrono::milliseconds(1500), std::chrono::seconds(60))) {
    run.resident = resident_mib(pid);
    const double before = stats_of(stats)["frames"];
    add_to_titles(home, kNewCharacter);
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (stats_of(stats)["frames"] == before && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)settle(stats, std::chrono::milliseconds(1500), std::chrono::seconds(60));
    auto figures = stats_of(stats);
    run.longest_after_new_ms = figures["longest_ms"];
    run.longest_swap_ms = figures["longest_swap_ms"];
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ofstream(registry, std::ios::trunc) << saved;
  return run;
}

// The store of `sessions` sessions named with `distinct` distinct ideographs, ten a title, or in ASCII.
void write_store(const fs::path& home, const fs::path& music, int distinct, bool wide) {
  const int sessions = (distinct + kPerTitle - 1) / kPerTitle;
  bench::write_studio(home, music, {.sessions = sessions, .takes = 1, .name = [wide](int s) {
                                      std::string name;
                                      for (int i = 0; i < kPerTitle; ++i) {
                                        if (wide) {
                                          core::utf8::append(
                                              name, kFirst + static_cast<char32_t>(s * kPerTitle + i));
                                        } else {
                                          name += static_cast<char>('a' + (s * kPerTitle + i) % 26);
                                        }
                                      }
                                      return fmt::format("{} {}", name, s);
                                    }});
}

}  // namespace

// Arguments: an optional number of rounds (default 3).
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  testing::VirtualDisplay display;
  if (display.name().empty()) {
    std::printf("glyphs: skipped (Xvfb could not be started)\n");
    return 0;
  }
  const fs::path work = bench::gui_work_folder("glyphs");
  ::setenv("DISPLAY", display.name().c_str(), 1);
  const std::string gui = std::string(TAMSEL_BIN_DIR) + "/tamsel-gui";
  const std::vector<std::string> env{"XDG_CONFIG_HOME=" + (work / "config").string(),
                                     "XDG_CACHE_HOME=" + (work / "cache").string()};
  const fs::path stats = work / "frames";
  std::printf(
      "distinct characters in session titles against the same store with ASCII titles, median of %d "
      "rounds (Xvfb, software OpenGL):\n",
      rounds);
  for (int distinct : {3000, 8000, 21000}) {
    const fs::path wide = work / fmt::format("wide-{}", distinct);
    const fs::path plain = work / fmt::format("plain-{}", distinct);
    write_store(wide, work / fmt::format("music-wide-{}", distinct), distinct, true);
    write_store(plain, work / fmt::format("music-plain-{}", distinct), distinct, false);
    (void)run_once(gui, env, plain, stats);  // not counted: files and shaders cached
    std::vector<double> wide_first, plain_first, wide_mem, plain_mem, wide_longest, plain_longest, wide_swap;
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
      const Run p = run_once(gui, env, plain, stats);
      const Run w = run_once(gui, env, wide, stats);
      if (w.first_ms < 0 || w.resident < 0) ++failed;
      plain_first.push_back(p.first_ms);
      wide_first.push_back(w.first_ms);
      plain_mem.push_back(p.resident);
      wide_mem.push_back(w.resident);
      plain_longest.push_back(p.longest_after_new_ms);
      wide_longest.push_back(w.longest_after_new_ms);
      wide_swap.push_back(w.longest_swap_ms);
    }
    const double pf = bench::median(plain_first);
    const double wf = bench::median(wide_first);
    std::printf("  %5d distinct (%d sessions): started and painted %d of %d times\n", distinct,
                (distinct + kPerTitle - 1) / kPerTitle, rounds - failed, rounds);
    std::printf("    first painted frame  %7.1f ms against %7.1f ms = %.2fx (goal: at most 1.5x)\n", wf, pf,
                wf / pf);
    std::printf("    resident memory      %7.1f MiB against %7.1f MiB = %+.1f MiB (goal: at most +150 MiB)\n",
                bench::median(wide_mem), bench::median(plain_mem),
                bench::median(wide_mem) - bench::median(plain_mem));
    std::printf(
        "    longest frame after a new character appears: %.1f ms, worst %.1f ms (ASCII store %.1f ms; goal: "
        "none over 50 ms)\n",
        bench::median(wide_longest), *std::max_element(wide_longest.begin(), wide_longest.end()),
        bench::median(plain_longest));
    std::printf("    of which swapping in a font atlas (the glyphs' own share): longest %.1f ms\n",
                *std::max_element(wide_swap.begin(), wide_swap.end()));
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
