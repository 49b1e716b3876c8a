// The desktop application's start, against a reference measured in the same run: the time from
// starting `tamsel-gui` to its first painted frame on a virtual display, as a multiple of the same
// time for a bare GLFW/OpenGL window (bare_gl_window, built here), with an empty store and with a
// store of 200 sessions, some of them named in Chinese, Japanese and Korean (their characters come
// from fallback fonts). Beside them, for information, a minimal ImGui window (minimal_imgui_window):
// the part of the start any ImGui program on OpenGL adds to the bare window. Each program writes the count of
// frames it has painted to the file named by TAMSEL_GUI_FRAME_STATS; the first frame is there when that file
// first says so. The programs take turns, round after round, and the medians are compared.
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
#include <string>
#include <thread>
#include <vector>

#include "fake_studio.hpp"
#include "gui_process.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/testing/virtual_display.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamsel;
using Clock = std::chrono::steady_clock;

// Names of the sessions that are not all Latin: a tenth of the store.
constexpr const char* kWideNames[] = {"Überlied — 夜", "夜の歌", "밤의 노래", "月光", "Nachtstück 静"};

long frames_painted(const fs::path& stats) {
  std::ifstream in(stats);
  std::string word;
  long frames = 0;
  if (in >> word >> frames && word == "frames") return frames;
  return 0;
}

// Milliseconds from starting `program` with `env` added to its first painted frame; negative when it
// did not paint within 20 s. The program is ended afterwards.
double first_frame_ms(const std::string& program, const std::vector<std::string>& env,
                      const fs::path& stats) {
  fs::remove(stats);
  auto with_stats = env;
  with_stats.push_back("TAMSEL_GUI_FRAME_STATS=" + stats.string());
  const auto start = Clock::now();
  const pid_t pid = bench::spawn_with(program, with_stats);
  if (pid == 0) return -1;
  double ms = -1;
  while (Clock::now() - start < std::chrono::seconds(20)) {
    if (frames_painted(stats) >= 1) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms;
}

}  // namespace

// Arguments: an optional number of rounds (default 9).
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  testing::VirtualDisplay display;
  if (display.name().empty()) {
    std::printf("start-up: skipped (Xvfb could not be started)\n");
    return 0;
  }
  const fs::path work = bench::gui_work_folder("start");
  fs::create_directories(work / "empty");
  bench::write_studio(work / "studio", work / "music",
                      {.sessions = 200, .takes = 10, .name = [](int s) {
                         return s % 10 == 0 ? fmt::format("{} {}", kWideNames[(s / 10) % 5], s)
                                            : fmt::format("Session {}", s);
                       }});
  ::unsetenv("TAMSEL_HOME");  // each start names its own
  ::setenv("DISPLAY", display.name().c_str(), 1);

  const std::string gui = std::string(TAMSEL_BIN_DIR) + "/tamsel-gui";
  const std::vector<std::string> common{"XDG_CONFIG_HOME=" + (work / "config").string(),
                                        "XDG_CACHE_HOME=" + (work / "cache").string()};
  auto with = [&](const fs::path& home) {
    auto env = common;
    env.push_back("TAMSEL_HOME=" + home.string());
    return env;
  };
  const fs::path stats = work / "frames";
  // One start of each first, not counted: the files the programs read are in memory from then on,
  // and the graphics driver has its compiled shaders in the (fresh) cache folder.
  const double bare_first = first_frame_ms(BARE_WINDOW, common, stats);
  (void)first_frame_ms(MINIMAL_IMGUI_WINDOW, common, stats);
  const double empty_first = first_frame_ms(gui, with(work / "empty"), stats);
  const double studio_first = first_frame_ms(gui, with(work / "studio"), stats);

  std::vector<double> bare;
  std::vector<double> minimal;
  std::vector<double> empty;
  std::vector<double> studio;
  for (int r = 0; r < rounds; ++r) {
    bare.push_back(first_frame_ms(BARE_WINDOW, common, stats));
    minimal.push_back(first_frame_ms(MINIMAL_IMGUI_WINDOW, common, stats));
    empty.push_back(first_frame_ms(gui, with(work / "empty"), stats));
    studio.push_back(first_frame_ms(gui, with(work / "studio"), stats));
  }
  fs::remove_all(work);

  const double b = bench::median(bare);
  std::printf("start to first painted frame, median of %d rounds (Xvfb, software OpenGL):\n", rounds);
  std::printf("  bare GLFW/OpenGL window (reference)  %7.1f ms\n", b);
  std::printf("  minimal ImGui window (for scale)     %7.1f ms = %.2fx the reference\n",
              bench::median(minimal), bench::median(minimal) / b);
  std::printf("  tamsel-gui, empty store              %7.1f ms = %.2fx the reference (goal: at most 1.3x)\n",
              bench::median(empty), bench::median(empty) / b);
  std::printf("  tamsel-gui, 200 sessions             %7.1f ms = %.2fx the reference (goal: at most 3x)\n",
              bench::median(studio), bench::median(studio) / b);
  std::printf(
      "the first start of each, with empty caches (not counted): bare %.1f ms, empty store %.1f ms, "
      "200 sessions %.1f ms\n",
      bare_first, empty_first, studio_first);
  return 0;
}
