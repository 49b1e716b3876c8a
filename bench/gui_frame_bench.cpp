// The desktop application's frames, against references measured in the same run:
//
//   frame cost: one headless frame of each screen (the application model and the toolkit's frame
//               building, no GPU), as a multiple of an empty toolkit frame, with little data and
//               with much data the screen does not show (a registry of 2,000 sessions, an open
//               session of 100,000 entries against one of 10): a frame's cost must follow what is in
//               view; the session page's ratio is held against the goal of at most 1.5x.
//   opening:    a session page opened on a store whose session has 100,000 entries, frame after
//               frame with the real worker threads: the longest frame against the limit of 100 ms,
//               and how long the history took to appear.
//   studio:     a store of 200 sessions of 1,000 takes each against one of 2 such sessions: a frame of
//               the overview and of the side panel (reads cached, as the window keeps them) as a
//               multiple of the same frame with 2 sessions; and the overview's snapshot of the 200
//               sessions made on one thread and on all cores, with the cores it kept busy.
//   at rest:    the real window on a virtual display, left alone for 10 s: frames drawn per second
//               against the rule of at most about two, and the share of one core it uses against 1 %.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_studio.hpp"
#include "features/overview/attention.hpp"
#include "features/session_page/session_page.hpp"
#include "gui_bench.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/gui/views/style.hpp"
#include "tamsel/testing/virtual_display.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tamsel;
using Clock = std::chrono::steady_clock;
using bench::frame_ns;
using bench::make_temp;

constexpr const char* kWorkId = "00000000-0000-4000-8000-000000000000";

core::WorkManifest big_manifest() {
  core::WorkManifest m;
  m.schema_version = "0.2";
  m.work_id = kWorkId;
  m.title = "Big Session";
  m.created_at = "2024-01-02T10:00:00+01:00";
  core::Contributor c;
  c.contributor_id = "11111111-1111-4111-8111-111111111111";
  c.display_name = "Ada";
  c.public_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  c.key_created_at = m.created_at;
  m.contributors.push_back(c);
  return m;
}

// A history as a long-lived session has it: takes of the project file and a bounce, now and then
// with a note, a settings change every hundred entries.
std::vector<core::LedgerEntry> big_history(std::size_t count) {
  std::vector<core::LedgerEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    core::LedgerEntry e;
    e.entry_id = fmt::format("{:08x}-0000-4000-8000-000000000000", i);
    e.contributor_id = "11111111-1111-4111-8111-111111111111";
    e.causal_position = i;
    e.timestamp_local =
        fmt::format("2026-06-{:02}T10:{:02}:{:02}+02:00", 1 + i / 3600 % 28, i / 60 % 60, i % 60);
    e.event_type = i % 100 == 99 ? core::EventType::ConfigChange : core::EventType::ManualCheckpoint;
    if (i % 3 == 0) e.notes = "re-cut the bassline, added harmonies";
    if (e.event_type != core::EventType::ConfigChange) {
      for (const char* file : {"song.rpp", "Bounces/mix.wav"}) {
        core::ContentReference ref;
        ref.ref_id = e.entry_id;
        ref.content_type = core::ContentType::DawSession;
        ref.sha256_hash = std::string(64, 'a');
        ref.byte_size = 40000 + i;
        ref.storage.location = "blob_store";
        ref.storage.local_path = file;
        e.content_refs.push_back(ref);
      }
    }
    e.entry_hash = std::string(64, 'b');
    e.signature = std::string(88, 'c');
    entries.push_back(std::move(e));
  }
  return entries;
}

core::OpenedProject big_session(std::size_t entries) {
  core::OpenedProject p;
  p.manifest = big_manifest();
  p.entries = big_history(entries);
  return p;
}

// A session folder of `entries` entries in the store at `home` (files written as the store writes
// them; the signatures are not real, which reading does not look at).
fs::path big_store_session(const fs::path& home, std::size_t entries) {
  const fs::path folder = home / "music" / "Big Session";
  fs::create_directories(folder);
  (void)core::pointer::write_pointer(folder / ".tamsel", kWorkId);
  ::setenv("TAMSEL_HOME", home.c_str(), 1);
  auto paths = core::store::project_paths(folder, kWorkId).value();
  fs::create_directories(paths.objects_dir);
  (void)core::store::write_manifest(paths.manifest_path, big_manifest());
  (void)core::ProjectConfig().write_file(paths.config_path);
  std::ofstream ledger(paths.ledger_path, std::ios::binary);
  for (const auto& e : big_history(entries)) ledger << e.serialize() << '\n';
  return folder;
}

// The page opened on a store session of 100,000 entries, with real worker threads: every frame is
// timed until the history is on show.
void opening() {
  const fs::path home = make_temp("tamsel-bench-open");
  const auto made = Clock::now();
  const fs::path folder = big_store_session(home, 100000);
  std::printf("opening: a store session of 100,000 entries written in %.1f s (%.0f MB of ledger)\n",
              std::chrono::duration<double>(Clock::now() - made).count(),
              static_cast<double>(fs::file_size(home / "projects" / kWorkId / "ledger.jsonl")) / 1e6);

  gui::DetachedThreadLauncher threads([] {});
  const gui::Ports ports{&core::system_clock(), &threads, nullptr, nullptr, nullptr};
  gui::GuiApp app;
  app.ports = ports;
  app.jobs.launcher = app.ports.jobs;
  app.themes = gui::theme::builtin_themes();
  app.palette = gui::theme::resolve_palette(app.themes, "tape-room");
  app.overview.snapshot = std::make_shared<const gui::overview::OverviewSnapshot>();
  app.route = gui::Route::session(folder.string());
  double longest_ms = 0;
  int frames = 0;
  auto timed_frame = [&] {
    const auto t0 = Clock::now();
    ImGui::NewFrame();
    gui::app::update(app, {});
    ImGui::Render();
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ++frames;
  };
  const auto start = Clock::now();
  while (gui::session_page::page_view(shown_session(app), folder.string()) !=
         gui::session_page::PageView::Open) {
    timed_frame();
    if (Clock::now() - start > std::chrono::seconds(120)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));  // a display's frame
  }
  const double shown_s = std::chrono::duration<double>(Clock::now() - start).count();
  // The frames right after it shows (its first rows, the checks that follow).
  for (int i = 0; i < 30; ++i) timed_frame();
  std::printf("opening: the history of 100,000 entries on show after %.2f s, read off the window's thread\n",
              shown_s);
  std::printf("opening: the longest of %d frames took %.1f ms = %.2fx the limit of 100 ms\n", frames,
              longest_ms, longest_ms / 100.0);
  // Wait for the checks the opening started, so that nothing runs on when the store goes.
  while (app.busy() || app.key_check_rx || app.watcher_poll_rx) {
    gui::drain_job_results(app);
    gui::poll_probes(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::remove_all(home);
}

void headless_frames() {
  bench::start_headless_toolkit();
  const fs::path small_home = make_temp("tamsel-bench-small");
  const fs::path big_home = make_temp("tamsel-bench-big");
  bench::write_registry(big_home, 2000);

  bench::NoJobs jobs;
  auto make_app = [&](gui::Route route, std::size_t entries) {
    return bench::bench_app(jobs, std::move(route), big_session(entries), "/music/big");
  };

  const double empty = frame_ns([] {});
  std::printf("headless frame: an empty toolkit frame takes %.1f us (the reference)\n", empty / 1000);
  std::printf("%-16s %14s %14s %16s\n", "screen", "small data", "large data", "large / small");
  struct Screen {
    const char* name;
    gui::Route route;
    bool pack_dialog = false;
  };
  const Screen screens[] = {{"overview", gui::Route::overview()},
                            {"settings", gui::Route::settings()},
                            {"session list", gui::Route::sessions()},
                            {"session page", gui::Route::session("/music/big")},
                            {"evidence pack", gui::Route::session("/music/big"), true}};
  for (const auto& s : screens) {
    ::setenv("TAMSEL_HOME", small_home.c_str(), 1);
    gui::GuiApp small = make_app(s.route, 10);
    small.pack.pack_open = s.pack_dialog;
    const double a = frame_ns([&] { gui::app::update(small, {}); });
    ::setenv("TAMSEL_HOME", big_home.c_str(), 1);
    gui::GuiApp big = make_app(s.route, 100000);
    big.pack.pack_open = s.pack_dialog;
    const double b = frame_ns([&] { gui::app::update(big, {}); });
    std::printf("%-16s %10.1f us %10.1f us %15.2fx   (%.1fx / %.1fx an empty frame)\n", s.name, a / 1000,
                b / 1000, b / a, a / empty, b / empty);
    if (s.route.is_session() && !s.pack_dialog) {
      std::printf("session page: 100,000 entries cost %.2fx a frame of 10 = %.2fx the goal of at most 1.5x\n",
                  b / a, b / a / 1.5);
      // Scrolled to the middle of the history, against the 10-entry page scrolled halfway as well:
      // the rows in view are other ones, the work the same.
      auto halfway = [](gui::GuiApp& app) {
        return frame_ns([&] {
          for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (std::string_view(w->Name).rfind("##central/session.scroll", 0) == 0) {
              ImGui::SetScrollY(w, w->ScrollMax.y / 2);
            }
          }
          gui::app::update(app, {});
        });
      };
      const double small_mid = halfway(small);
      const double mid = halfway(big);
      std::printf(
          "session page scrolled halfway down: 100,000 entries cost %.2fx a frame of 10 (%.1f us / %.1f "
          "us)\n",
          mid / small_mid, mid / 1000, small_mid / 1000);
    }
  }
  opening();
  ImGui::DestroyContext();
  fs::remove_all(small_home);
  fs::remove_all(big_home);
}

// Seconds of CPU this process has used so far, all threads.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void studio_frames() {
  bench::start_headless_toolkit();

  const fs::path work = make_temp("tamsel-bench-studio");
  bench::write_studio(work / "small", work / "music-small", {.sessions = 2, .takes = 1000, .copies = 50});
  bench::write_studio(work / "big", work / "music-big", {.sessions = 200, .takes = 1000, .copies = 50});

  // The snapshot of the 200 sessions: one thread against every core, alternating, best of three.
  ::setenv("TAMSEL_HOME", (work / "big").c_str(), 1);
  const auto entries = core::registry::load_entries().value();
  double serial = 1e18;
  double parallel = 1e18;
  double cores = 0;
  std::size_t items = 0;
  for (int round = 0; round < 3; ++round) {
    for (unsigned threads : {1u, 0u}) {
      const double cpu0 = process_cpu_seconds();
      const auto start = Clock::now();
      const auto snap = gui::overview::collect_attention(entries, {}, core::system_clock(), threads);
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      const double cpu = process_cpu_seconds() - cpu0;
      items = snap.items.size();
      if (threads == 1) {
        serial = std::min(serial, wall);
      } else if (wall < parallel) {
        parallel = wall;
        cores = cpu / wall;
      }
    }
  }
  std::printf(
      "studio snapshot of 200 sessions x 1,000 takes (%zu items): one thread %.1f ms, all cores %.1f ms "
      "= %.2fx faster, %.1f cores busy on average\n",
      items, serial * 1000, parallel * 1000, serial / parallel, cores);

  bench::NoJobs jobs;
  auto make_app = [&](const fs::path& home, gui::Route route) {
    ::setenv("TAMSEL_HOME", home.c_str(), 1);
    gui::GuiApp app = bench::bench_app(jobs, std::move(route), {}, "");
    app.overview.snapshot = std::make_shared<const gui::overview::OverviewSnapshot>(
        gui::overview::collect_attention({}, core::system_clock()));
    return app;
  };
  std::printf("%-30s %14s %14s %16s\n", "studio frame (cached reads)", "2 sessions", "200 sessions",
              "200 / 2");
  const std::pair<const char*, gui::Route> screens[] = {{"overview + side panel", gui::Route::overview()},
                                                        {"settings + side panel", gui::Route::settings()}};
  for (const auto& [name, route] : screens) {
    gui::GuiApp small = make_app(work / "small", route);
    gui::GuiApp big = make_app(work / "big", route);
    // Paired rounds, so that the machine's other work weighs on both alike: the median of the
    // rounds' ratios, and the median frames.
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratios;
    for (int round = 0; round < 9; ++round) {
      ::setenv("TAMSEL_HOME", (work / "small").c_str(), 1);
      a.push_back(frame_ns([&] { gui::app::update(small, {}); }, 100, 1));
      ::setenv("TAMSEL_HOME", (work / "big").c_str(), 1);
      b.push_back(frame_ns([&] { gui::app::update(big, {}); }, 100, 1));
      ratios.push_back(b.back() / a.back());
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf("%-30s %11.1f us %11.1f us %15.2fx   (limit 2x)\n", name, median(a) / 1000, median(b) / 1000,
                median(ratios));
  }
  ImGui::DestroyContext();
  fs::remove_all(work);
}

// The process's CPU time in seconds (user + system).
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i < text.size(); ++i) {
    if (text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  if (fields.size() < 13) return 0;
  return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Frames painted and frames built so far, as the program keeps them.
std::pair<long, long> frames_drawn(const fs::path& stats) {
  std::ifstream in(stats);
  std::string word;
  long painted = -1;
  long built = -1;
  in >> word >> painted >> word >> built;
  return {painted, built};
}

void idle_window(const char* program) {
  testing::VirtualDisplay display;
  if (display.name().empty()) {
    std::printf("at rest: skipped (Xvfb could not be started)\n");
    return;
  }
  const fs::path work = make_temp("tamsel-bench-idle");
  fs::create_directories(work / "config" / "tamsel-gui");
  std::ofstream(work / "config" / "tamsel-gui" / "config.json") << "{\"has_launched_before\": true}";
  fs::create_directories(work / "home");
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  ::setenv("TAMSEL_HOME", (work / "home").c_str(), 1);
  ::setenv("TAMSEL_GUI_FRAME_STATS", (work / "frames").c_str(), 1);

  pid_t pid = 0;
  std::vector<std::string> args{program};
  std::vector<char*> argv{args[0].data(), nullptr};
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) {
    std::printf("at rest: could not start %s\n", program);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up and its first answers
  const auto frames_before = frames_drawn(work / "frames");
  const double cpu_before = cpu_seconds(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto frames_after = frames_drawn(work / "frames");
  const long frames = frames_after.first - frames_before.first;
  const long built = frames_after.second - frames_before.second;
  const double cpu = cpu_seconds(pid) - cpu_before;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(work);

  const double fps = static_cast<double>(frames) / seconds;
  const double core_share = 100.0 * cpu / seconds;
  const double built_fps = static_cast<double>(built) / seconds;
  std::printf("at rest for %.1f s: %ld frames built, %.2f frames/s = %.2fx the rule of 2 frames/s\n", seconds,
              built, built_fps, built_fps / 2.0);
  std::printf(
      "at rest for %.1f s: %ld frames painted (only those that differ from the one on screen), %.2f/s\n",
      seconds, frames, fps);
  std::printf("at rest for %.1f s: %.2f%% of one core = %.2fx the limit of 1%%\n", seconds, core_share,
              core_share / 1.0);
}

}  // namespace

// Arguments: "--studio" runs the studio part alone; otherwise an optional path of the program to
// leave at rest.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--studio") {
    studio_frames();
    return 0;
  }
  headless_frames();
  studio_frames();
  const std::string program = argc > 1 ? argv[1] : std::string(TAMSEL_BIN_DIR) + "/tamsel-gui";
  idle_window(program.c_str());
  return 0;
}
