// The desktop application with a long history, against references measured in the same run:
//
//   first frame: the first frame of the application (overview and side panel, the session lists'
//                checks made, real worker threads), from making the application object to the end of
//                that frame, with a session of 1,000,000 entries registered, against the same with an
//                empty store, in paired rounds (each round starting once the last one's threads have
//                ended): the median of the rounds' ratios of wall time (goal at most 1.5x) and of the
//                window thread's processor time, which the load of other programs does not change.
//   opening:     the page of that session opened, frame after frame (every 16 ms) until its history
//                shows and its checks have answered; then a writer appends an entry to its ledger
//                twice a second for 10 s while the page and the side panel follow: the longest frame
//                of each part against the limit of 50 ms.
//   pack dialog: the evidence-pack dialog opened on the page of that session, then another take
//                chosen, frame after frame until each view has arrived (the ledger read and the chain
//                verified on a worker): the longest frame against the limit of 50 ms, and the frame
//                that opens the dialog against the empty store's first frame (and the same opening on
//                a session of one entry).
//   against OpenSSL: the page of that session opened in a fresh application until its newest rows and
//                its history check's outcome show, and then the evidence-pack dialog opened until its
//                view is ready ("Build pack" enabled, the newest take chosen), each against OpenSSL
//                verifying the session's 1,000,000 Ed25519 signatures on every core, in paired rounds:
//                the medians of the rounds' ratios of wall time (goal at most 1.5x for both) and of
//                the processor time every thread used.
//   memory:      the resident memory of a process that has opened the page of a session of 100,000
//                and of 1,000,000 entries and let it settle, and its peak while the page was read
//                and the history check its opening starts ran, against the same process with an
//                empty store plus twice the session's ledger size (the goal: both at most that); and
//                the peak of the history check alone in a process of its own, against the same check
//                made on the whole session opened into memory first.
//
// The frames are built headless (the application model and the toolkit's frame, no GPU); the
// program's own first painted frame is measured on a virtual display. Each memory figure comes from
// a child process of its own, so that one does not inherit another's heap. The sessions' ledgers are
// signed and chained as the append makes them, so that the history check made on opening passes.
#include <fmt/format.h>
#include <imgui.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "features/pack_builder/pack_builder.hpp"
#include "features/session_page/session_header.hpp"
#include "features/session_page/session_page.hpp"
#include "gui_bench.hpp"
#include "openssl_verify.hpp"
#include "signed_ledger.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/parallel.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/job_drain.hpp"
#include "tamsel/gui/model/opened_session.hpp"
#include "tamsel/gui/model/project_check_cache.hpp"
#include "tamsel/gui/model/session_loader.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/ops/session/history_check.hpp"
#include "tamsel/testing/virtual_display.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tamsel;
using Clock = std::chrono::steady_clock;
using bench::make_temp;

constexpr const char* kWorkId = "00000000-0000-4000-8000-000000000000";
constexpr const char* kContributor = "11111111-1111-4111-8111-111111111111";

core::WorkManifest manifest_of(std::uint64_t entries) {
  core::WorkManifest m;
  m.schema_version = "0.2";
  m.work_id = kWorkId;
  m.title = "Big Session";
  m.created_at = "2024-01-02T10:00:00+01:00";
  core::Contributor c;
  c.contributor_id = kContributor;
  c.display_name = "Ada";
  c.public_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  c.key_created_at = m.created_at;
  m.contributors.push_back(c);
  m.current_sequence = entries;
  return m;
}

// Entry `i` of a long-lived session's history: takes of the project file and a bounce, now and then
// with a note, a settings change every hundred entries. (Its hash and signature are placeholders:
// append_signed_take chains and signs what it appends.)
core::LedgerEntry entry_at(std::uint64_t i) {
  core::LedgerEntry e;
  e.entry_id = fmt::format("{:08x}-0000-4000-8000-000000000000", i);
  e.contributor_id = kContributor;
  e.causal_position = i;
  e.timestamp_local =
      fmt::format("2026-06-{:02}T10:{:02}:{:02}+02:00", 1 + i / 3600 % 28, i / 60 % 60, i % 60);
  e.event_type = i % 100 == 99 ? core::EventType::ConfigChange : core::EventType::SessionSave;
  e.daw_context = core::DawContext{std::string("Reaper"), "linux"};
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
  e.entry_hash = fmt::format("{:064x}", i);
  e.signature = std::string(88, 'c');
  return e;
}

// A store at `home` whose one registered session has `entries` entries; the session folder.
// The key every benchmark session is signed with, made once.
const core::signing::SigningKey& bench_key() {
  static const core::signing::GeneratedKey made = core::signing::generate_key();
  static const core::signing::SigningKey key = core::signing::key_from_secret(made.secret_key.view()).value();
  return key;
}

// A store at `home` whose one registered session has `entries` entries, signed and chained as the
// append makes them (bench/signed_ledger.hpp), so that the history check made on opening finds
// nothing; the session folder.
fs::path write_store(const fs::path& home, std::uint64_t entries) {
  const fs::path folder = home / "music" / "Big Session";
  fs::create_directories(folder);
  ::setenv("TAMSEL_HOME", home.c_str(), 1);
  (void)core::pointer::write_pointer(folder / ".tamsel", kWorkId);
  auto paths = core::store::project_paths(folder, kWorkId).value();
  fs::create_directories(paths.objects_dir);
  core::WorkManifest manifest = manifest_of(0);
  manifest.contributors.back().public_key = bench_key().public_key_text();
  (void)core::ProjectConfig::default_config().write_file(paths.config_path);
  bench::write_signed_ledger(paths, manifest, kContributor, bench_key(), entries);
  core::Registry reg = core::Registry::new_registry();
  reg.projects.push_back({kWorkId, folder.string(), std::string("Big Session"), "2026-06-01T10:00:00+02:00"});
  (void)core::registry::write_registry(home / "registry.json", reg);
  return folder;
}

// Appends a signed take to the ledger of `paths` after the manifest's head, and names it there, as
// the append does.
void append_signed_take(const core::ProjectPaths& paths) {
  auto manifest = core::store::load_manifest(paths.manifest_path).value();
  core::LedgerEntry e = entry_at(manifest.current_sequence);
  e.parent_entry_hashes.clear();
  if (manifest.current_head_hash) e.parent_entry_hashes.push_back(*manifest.current_head_hash);
  e.timestamp_local = core::timestamp::format_rfc3339(core::timestamp::now_local());
  e.entry_hash = core::signing::entry_hash(e).value();
  e.signature = core::signing::sign_hash(bench_key(), e.entry_hash);
  std::ofstream(paths.ledger_path, std::ios::app | std::ios::binary) << e.serialize() << '\n';
  manifest.current_sequence += 1;
  manifest.current_head_hash = e.entry_hash;
  (void)core::store::write_manifest(paths.manifest_path, manifest);
}

// A store at `home` with nothing registered.
void write_empty_store(const fs::path& home) {
  fs::create_directories(home);
  (void)core::registry::write_registry(home / "registry.json", core::Registry::new_registry());
}

// The application as the program makes it, on a store at `home`, with real worker threads that
// answer into its channels (the window's wake-up is not needed: the frames are driven here).
struct App {
  gui::DetachedThreadLauncher threads{[] {}};
  gui::GuiApp app;
  explicit App(const fs::path& home) {
    ::setenv("TAMSEL_HOME", home.c_str(), 1);
    app.ports = gui::Ports{&core::system_clock(), &threads, nullptr, nullptr, nullptr};
    app.jobs.launcher = app.ports.jobs;
    app.themes = gui::theme::builtin_themes();
    app.palette = gui::theme::resolve_palette(app.themes, "tape-room");
    app.config.has_launched_before = true;  // no first-start work
  }
  // Waits until no worker the frames started still runs (the overview's snapshot, the lists' whole
  // reads, the page's read and checks), drawing a frame now and then.
  void settle(const std::function<void()>& frame) {
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    while (Clock::now() < deadline &&
           (app.busy() || app.overview.snapshot_rx || app.session_loading.rx ||
            app.project_checks.reading() || app.key_check_rx || app.watcher_poll_rx)) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }
};

double frame_ms(gui::GuiApp& app) {
  const auto t0 = Clock::now();
  ImGui::NewFrame();
  gui::app::update(app, {});
  ImGui::Render();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The processor time the calling thread has used, in milliseconds.
double thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// How many threads this process has.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// What the first frame cost: from making the application object to the end of its first frame, as
// the window waits for it (wall time) and as the window's thread worked for it (its processor time,
// which other programs on a loaded machine do not change).
struct FirstFrame {
  double wall_ms = 0;
  double cpu_ms = 0;
};

// The first frame of a fresh application on the store at `home`; its later frames until its workers
// are done are run (not timed), and every thread it started (those freeing what it let go included)
// has ended before this returns, so that no round's work runs into the next one's first frame.
FirstFrame first_frame(const fs::path& home) {
  const int threads = thread_count();
  FirstFrame cost;
  {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    App a(home);
    ImGui::NewFrame();
    gui::app::update(a.app, {});
    ImGui::Render();
    cost.cpu_ms = thread_cpu_ms() - c0;
    cost.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    a.settle([&] { frame_ms(a.app); });
  }
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (thread_count() > threads && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return cost;
}

std::uint64_t rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

std::uint64_t peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

void first_frame_and_opening(const fs::path& big_home, const fs::path& one_home, const fs::path& empty_home,
                             const fs::path& folder) {
  // First frames: in paired rounds, the three stores in turns (the order rotated each round, so that
  // none always follows the same one); the medians, and the medians of each round's ratios with their
  // spread. The store whose session has a single entry shows the same rows: against it, what the
  // history's size costs alone.
  constexpr int kRounds = 15;
  const fs::path homes[3] = {empty_home, one_home, big_home};
  std::vector<FirstFrame> firsts[3];
  std::vector<double> wall_ratios;
  std::vector<double> cpu_ratios;
  std::vector<double> wall_ratios_one;
  std::vector<double> cpu_ratios_one;
  for (int round = 0; round < kRounds; ++round) {
    FirstFrame made[3];
    for (int k = 0; k < 3; ++k) {
      const int which = (round + k) % 3;
      made[which] = first_frame(homes[which]);
    }
    for (int which = 0; which < 3; ++which) firsts[which].push_back(made[which]);
    wall_ratios.push_back(made[2].wall_ms / made[0].wall_ms);
    cpu_ratios.push_back(made[2].cpu_ms / made[0].cpu_ms);
    wall_ratios_one.push_back(made[2].wall_ms / made[1].wall_ms);
    cpu_ratios_one.push_back(made[2].cpu_ms / made[1].cpu_ms);
  }
  auto medians = [](const std::vector<FirstFrame>& v) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const auto& f : v) {
      wall.push_back(f.wall_ms);
      cpu.push_back(f.cpu_ms);
    }
    return std::pair(median_of(wall), median_of(cpu));
  };
  auto spread = [](const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return fmt::format("{:.2f}-{:.2f}x", *lo, *hi);
  };
  const auto [empty_wall, empty_cpu] = medians(firsts[0]);
  const auto [one_wall, one_cpu] = medians(firsts[1]);
  const auto [big_wall, big_cpu] = medians(firsts[2]);
  std::printf(
      "first frame (making the application to the end of its first frame, %d paired rounds; wall / "
      "the window thread's processor time): empty store %.2f / %.2f ms (the reference), a 1-entry "
      "session registered %.2f / %.2f ms, a 1,000,000-entry session registered %.2f / %.2f ms\n",
      kRounds, empty_wall, empty_cpu, one_wall, one_cpu, big_wall, big_cpu);
  std::printf(
      "first frame: 1,000,000 entries cost %.2fx the empty store's wall time (rounds %s) = %.2fx "
      "the goal of at most 1.5x; %.2fx its processor time (rounds %s); against the 1-entry "
      "session's: %.2fx wall (%s), %.2fx processor (%s)\n",
      median_of(wall_ratios), spread(wall_ratios).c_str(), median_of(wall_ratios) / 1.5,
      median_of(cpu_ratios), spread(cpu_ratios).c_str(), median_of(wall_ratios_one),
      spread(wall_ratios_one).c_str(), median_of(cpu_ratios_one), spread(cpu_ratios_one).c_str());

  // The lists' check of a session from the end of its ledger, one entry against 1,000,000.
  for (const fs::path& home : {one_home, big_home}) {
    ::setenv("TAMSEL_HOME", home.c_str(), 1);
    const core::RegistryEntry entry = core::registry::load_entries().value().at(0);
    const auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) (void)gui::check_end(entry, std::nullopt);
    std::printf("the lists' check from the ledger's end, %s: %.1f us\n",
                home == one_home ? "1 entry" : "1,000,000 entries",
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 1000);
  }

  // Opening the page and letting it settle.
  App a(big_home);
  a.settle([&] { frame_ms(a.app); });  // the overview's first snapshot, the lists' whole reads
  a.app.route = gui::Route::session(folder.string());
  double longest_open = 0;
  int frames = 0;
  int longest_at = 0;
  auto timed = [&] {
    const double ms = frame_ms(a.app);
    if (ms > longest_open) {
      longest_open = ms;
      longest_at = frames;
    }
    ++frames;
  };
  const auto start = Clock::now();
  while (gui::session_page::page_view(shown_session(a.app), folder.string()) !=
             gui::session_page::PageView::Open &&
         Clock::now() - start < std::chrono::seconds(300)) {
    timed();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  const int shown_at = frames;
  const double shown_s = std::chrono::duration<double>(Clock::now() - start).count();
  a.settle(timed);
  std::printf(
      "opening: the history of 1,000,000 entries on show after %.2f s, its checks done after %.2f s\n",
      shown_s, std::chrono::duration<double>(Clock::now() - start).count());
  std::printf(
      "opening: the longest of %d frames took %.1f ms = %.2fx the limit of 50 ms (frame %d, shown at %d)\n",
      frames, longest_open, longest_open / 50.0, longest_at, shown_at);

  // Growing: a writer appends an entry twice a second; the page and the side panel follow it, and
  // every frame is timed until the page has shown the appended entries twice (each a whole reread of
  // the history on a worker) and 10 s have passed.
  auto paths = core::store::project_paths(folder, kWorkId).value();
  std::atomic<bool> stop{false};
  std::atomic<int> appended{0};
  std::thread writer([&] {
    while (!stop.load()) {
      append_signed_take(paths);
      ++appended;
      for (int t = 0; t < 50 && !stop.load(); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  double longest_grow = 0;
  int grow_frames = 0;
  int rereads = 0;
  std::uint64_t generation = a.app.page_cache ? a.app.page_cache->generation : 0;
  const auto grow_start = Clock::now();
  // What happened in the longest frames: the page shown read again, a reread asked for.
  std::vector<std::pair<double, std::string>> slowest;
  while ((rereads < 2 || Clock::now() - grow_start < std::chrono::seconds(10)) &&
         Clock::now() - grow_start < std::chrono::seconds(300)) {
    const bool asked_before = a.app.session_loading.rx.has_value();
    const double ms = frame_ms(a.app);
    longest_grow = std::max(longest_grow, ms);
    ++grow_frames;
    std::string what;
    if (a.app.page_cache && a.app.page_cache->generation != generation) {
      generation = a.app.page_cache->generation;
      ++rereads;
      what += " shown again";
    }
    if (!asked_before && a.app.session_loading.rx) what += " reread asked";
    slowest.emplace_back(ms, what.empty() ? std::string(" -") : what);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  std::sort(slowest.begin(), slowest.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (std::size_t i = 0; i < std::min<std::size_t>(3, slowest.size()); ++i)
    std::printf("growing: frame of %.1f ms:%s\n", slowest[i].first, slowest[i].second.c_str());
  const double grow_s = std::chrono::duration<double>(Clock::now() - grow_start).count();
  stop = true;
  writer.join();
  a.settle([&] { longest_grow = std::max(longest_grow, frame_ms(a.app)); });
  const std::uint64_t shown_rows = a.app.page_cache ? a.app.page_cache->history.rows() : 0;
  std::printf(
      "growing: %d entries appended in %.1f s, the page read again %d times, %llu rows shown after; the "
      "longest of %d frames took %.1f ms = %.2fx the limit of 50 ms\n",
      appended.load(), grow_s, rereads, static_cast<unsigned long long>(shown_rows), grow_frames,
      longest_grow, longest_grow / 50.0);
}

// The evidence-pack dialog on the page of the session in `folder` of the store at `home`, opened
// `rounds` times (each time from nothing: the view made before is let go), with a take from the
// middle of the history chosen each time: what the window's thread spent.
struct PackDialogFrames {
  std::vector<double> opening_ms;  // the frame that opens the dialog, per round
  double longest_open_ms = 0;      // the longest frame until the newest take's view was drawn
  double longest_choice_ms = 0;    // the same after another take was chosen
  std::vector<double> shown_ms;    // frames with the view on show
  int frames = 0;
  std::vector<double> ready_s;         // the dialog opened until its view was drawn, per round
  std::vector<double> choice_ready_s;  // another take chosen until its view was drawn
  std::vector<std::pair<double, std::string>> slowest;  // every frame, with what it did
  // Resident memory (MiB) added by the first round's view while shown, and the most added while it
  // was made, over the page settled before the dialog opened.
  double shown_mib = 0;
  double peak_mib = 0;
};

// Starts the peak resident size (VmHWM) over from the present size.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

PackDialogFrames pack_dialog_frames(const fs::path& home, const fs::path& folder, int rounds) {
  PackDialogFrames out;
  App a(home);
  a.settle([&] { frame_ms(a.app); });
  a.app.route = gui::Route::session(folder.string());
  while (gui::session_page::page_view(shown_session(a.app), folder.string()) !=
         gui::session_page::PageView::Open) {
    frame_ms(a.app);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  a.settle([&] { frame_ms(a.app); });
  const gui::pack_builder::PackViewCache& cache = a.app.pack.view;
  // One frame, timed and noted.
  auto timed = [&](const char* what) {
    const bool making = cache.making.has_value();
    const double c0 = thread_cpu_ms();
    const double ms = frame_ms(a.app);
    const double cpu = thread_cpu_ms() - c0;
    ++out.frames;
    out.slowest.emplace_back(ms, fmt::format("{} (the window thread's processor time {:.2f} ms)",
                                             making && !cache.making ? "the view taken in" : what, cpu));
    return ms;
  };
  // Frames every 16 ms until the view asked for has been taken in and drawn; the longest.
  auto until_drawn = [&](std::vector<double>& took) {
    double longest = 0;
    const auto start = Clock::now();
    for (int drawn = 0; drawn < 2 && Clock::now() - start < std::chrono::seconds(600);) {
      longest = std::max(longest, timed(drawn == 1 ? "the view drawn" : "loading"));
      if (!cache.making) ++drawn;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    took.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    return longest;
  };
  for (int round = 0; round < rounds; ++round) {
    const double before_mib = static_cast<double>(rss_kib()) / 1024;
    reset_peak();
    gui::session_page::open_evidence_pack(a.app.pack);
    const double opening = timed("opening");
    out.opening_ms.push_back(opening);
    out.longest_open_ms = std::max({out.longest_open_ms, opening, until_drawn(out.ready_s)});
    if (round == 0) {
      out.shown_mib = static_cast<double>(rss_kib()) / 1024 - before_mib;
      out.peak_mib = static_cast<double>(peak_kib()) / 1024 - before_mib;
    }
    for (int i = 0; i < 30; ++i) out.shown_ms.push_back(frame_ms(a.app));
    const auto& rows = cache.view.rows;
    gui::pack_builder::choose(a.app.pack, a.app.opened_project(), rows[rows.size() / 2].entry_id);
    out.longest_choice_ms =
        std::max({out.longest_choice_ms, timed("another take chosen"), until_drawn(out.choice_ready_s)});
    gui::pack_builder::close(a.app.pack);
    frame_ms(a.app);
    gui::free_on_worker(a.app.ports.jobs, std::exchange(a.app.pack.view, {}));
  }
  a.settle([&] { frame_ms(a.app); });
  return out;
}

void pack_dialog(const fs::path& big_home, const fs::path& one_home, const fs::path& empty_home,
                 const fs::path& big_folder, const fs::path& one_folder) {
  // The reference: the first frame of the application on the empty store (the goal's reference for a
  // first frame).
  std::vector<double> empty_first;
  for (int i = 0; i < 9; ++i) empty_first.push_back(first_frame(empty_home).wall_ms);
  const PackDialogFrames one = pack_dialog_frames(one_home, one_folder, 9);
  PackDialogFrames big = pack_dialog_frames(big_home, big_folder, 3);
  const double first_ms = median_of(empty_first);
  const double big_open = median_of(big.opening_ms);
  const double one_open = median_of(one.opening_ms);
  std::printf(
      "pack dialog: the frame that opens it on 1,000,000 entries %.2f ms = %.2fx the empty store's "
      "first frame (%.2f ms, the reference); %.2fx the same opening on a session of one entry (%.2f ms)\n",
      big_open, big_open / first_ms, first_ms, big_open / one_open, one_open);
  std::printf(
      "pack dialog: a frame with the view on show, 1,000,000 entries %.2f ms, one entry %.2f ms: %.2fx\n",
      median_of(big.shown_ms), median_of(one.shown_ms), median_of(big.shown_ms) / median_of(one.shown_ms));
  std::printf(
      "pack dialog: 1,000,000 entries, its view made on a worker and drawn %.1f s after opening and %.1f s "
      "after another take was chosen (medians of %zu)\n",
      median_of(big.ready_s), median_of(big.choice_ready_s), big.ready_s.size());
  ::setenv("TAMSEL_HOME", big_home.c_str(), 1);
  const double ledger_mib = static_cast<double>(fs::file_size(
                                core::store::project_paths(big_folder, kWorkId).value().ledger_path)) /
                            (1 << 20);
  std::printf(
      "pack dialog: 1,000,000 entries, resident memory added by the view on show %.0f MiB, at most %.0f MiB "
      "while it was made (the ledger: %.0f MiB)\n",
      big.shown_mib, big.peak_mib, ledger_mib);
  std::sort(big.slowest.begin(), big.slowest.end(),
            [](const auto& x, const auto& y) { return x.first > y.first; });
  for (std::size_t i = 0; i < std::min<std::size_t>(3, big.slowest.size()); ++i)
    std::printf("pack dialog: frame of %.1f ms: %s\n", big.slowest[i].first, big.slowest[i].second.c_str());
  const double longest = std::max(big.longest_open_ms, big.longest_choice_ms);
  std::printf(
      "pack dialog: the longest of %d frames took %.1f ms (opening %.1f ms, another take %.1f ms) = %.2fx "
      "the limit of 50 ms\n",
      big.frames, longest, big.longest_open_ms, big.longest_choice_ms, longest / 50.0);
}

// How long an opening of the page of the session in `folder` took: until its newest rows were on
// show, and until its history check's outcome was.
struct PageOpening {
  double rows_s = 0;
  double checked_s = 0;
  double checked_cpu_s = 0;  // the processor time of every thread of the process meanwhile
};

// The processor time every thread of this process has used, in seconds.
double process_cpu_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Waits until every thread this process has made since it had `threads` has ended (those freeing
// what the application let go included), so that one round's work does not run into the next one.
void wait_for_threads(int threads) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (thread_count() > threads && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Whether the page shows the outcome of a history check that found the history good.
bool check_outcome_shown(const gui::GuiApp& app) {
  return !app.busy() && app.jobs.finished == gui::JobKind::CheckHistory && app.jobs.outcome &&
         app.jobs.outcome->ok;
}

// A fresh application on the store at `home`, settled on the overview, then the page of `folder`
// opened, frame after frame (every 16 ms, as the window draws), until its newest rows and its
// history check's outcome show. With `pack` the application goes on from there: the evidence-pack
// dialog opened, frame after frame until its view is ready ("Build pack" enabled, the newest take
// chosen); its seconds are returned in `pack`.
PageOpening open_page(const fs::path& home, const fs::path& folder, double* pack = nullptr,
                      double* pack_cpu = nullptr) {
  const int threads = thread_count();
  PageOpening took;
  {
    App a(home);
    a.settle([&] { frame_ms(a.app); });
    a.app.route = gui::Route::session(folder.string());
    const auto start = Clock::now();
    const double cpu_start = process_cpu_s();
    auto since = [&](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    bool rows = false;
    while (!(rows && check_outcome_shown(a.app)) && Clock::now() - start < std::chrono::seconds(600)) {
      frame_ms(a.app);
      if (!rows && gui::session_page::page_view(shown_session(a.app), folder.string()) ==
                       gui::session_page::PageView::Open) {
        rows = true;
        took.rows_s = since(start);
      }
      if (!(rows && check_outcome_shown(a.app))) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    took.checked_s = since(start);
    took.checked_cpu_s = process_cpu_s() - cpu_start;
    if (!check_outcome_shown(a.app)) std::printf("opening: the history check did not pass\n");
    if (pack != nullptr) {
      a.settle([&] { frame_ms(a.app); });
      const std::string newest = a.app.page_cache->history.last_entry_id;
      const auto opened = Clock::now();
      const double cpu_opened = process_cpu_s();
      gui::session_page::open_evidence_pack(a.app.pack);
      auto ready = [&] {
        auto f = gui::pack_builder::prepare(a.app.pack, gui::pack_builder::parts_of(a.app));
        return f && f->ready && !a.app.busy() && f->view->chosen_id == newest;
      };
      while (!ready() && Clock::now() - opened < std::chrono::seconds(600)) {
        frame_ms(a.app);
        if (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
      *pack = since(opened);
      if (pack_cpu != nullptr) *pack_cpu = process_cpu_s() - cpu_opened;
      if (!ready()) std::printf("pack dialog: the view did not become ready\n");
      if (!a.app.pack.view.view.model ||
          a.app.pack.view.view.model->verification_summary != evidence::kVerifiedNoGaps)
        std::printf("pack dialog: the view has no model of a sound chain\n");
      gui::pack_builder::close(a.app.pack);
      frame_ms(a.app);
    }
    a.settle([&] { frame_ms(a.app); });
  }
  wait_for_threads(threads);
  return took;
}

// The page's opening and the pack dialog's view on 1,000,000 entries against OpenSSL verifying as
// many Ed25519 signatures on every core, in `rounds` paired rounds (the order turned each round): the
// medians of each round's ratios of wall time (the goal for both: at most 1.5x), and of processor
// time (the work done, which the load of other programs changes less).
void against_openssl(const fs::path& home, const fs::path& folder, int rounds) {
  ::setenv("TAMSEL_HOME", home.c_str(), 1);
  const auto ledger = core::store::project_paths(folder, kWorkId).value().ledger_path;
  const std::vector<bench::SignedMessage> messages = bench::ledger_signatures(ledger);
  const std::vector<std::array<std::uint8_t, 32>> keys = {bench_key().public_key()};
  const unsigned cores = core::parallel::available_threads();
  std::vector<double> reference, rows, checked, pack, rows_ratio, checked_ratio, pack_ratio, checked_cpu,
      pack_cpu;
  for (int round = 0; round < rounds; ++round) {
    double ref = 0;
    double ref_cpu = 0;
    double pack_s = 0;
    double pack_cpu_s = 0;
    PageOpening page;
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0) {
        const double cpu0 = process_cpu_s();
        ref = bench::openssl_verify_seconds(keys, messages, cores);
        ref_cpu = process_cpu_s() - cpu0;
      } else {
        page = open_page(home, folder, &pack_s, &pack_cpu_s);
      }
    }
    reference.push_back(ref);
    rows.push_back(page.rows_s);
    checked.push_back(page.checked_s);
    pack.push_back(pack_s);
    rows_ratio.push_back(page.rows_s / ref);
    checked_ratio.push_back(page.checked_s / ref);
    pack_ratio.push_back(pack_s / ref);
    checked_cpu.push_back(page.checked_cpu_s / ref_cpu);
    pack_cpu.push_back(pack_cpu_s / ref_cpu);
    std::printf(
        "round %d: OpenSSL %.2f s (%.0f s of processor); page rows %.2f s, check's outcome %.2f s = %.2fx "
        "(processor %.2fx); pack view %.2f s = %.2fx (processor %.2fx)\n",
        round + 1, ref, ref_cpu, page.rows_s, page.checked_s, checked_ratio.back(), checked_cpu.back(),
        pack_s, pack_ratio.back(), pack_cpu.back());
  }
  std::printf(
      "against OpenSSL verifying %zu signatures on %u cores (%.2f s, median of %d paired rounds):\n"
      "  page opened until its newest rows show: %.2f s = %.2fx\n"
      "  page opened until its rows and its check's outcome show: %.2f s = %.2fx (the goal: at most 1.5x); "
      "processor time %.2fx\n"
      "  pack dialog opened until its view is ready with the newest take: %.2f s = %.2fx (the goal: at "
      "most 1.5x); processor time %.2fx\n",
      messages.size(), cores, median_of(reference), rounds, median_of(rows), median_of(rows_ratio),
      median_of(checked), median_of(checked_ratio), median_of(checked_cpu), median_of(pack),
      median_of(pack_ratio), median_of(pack_cpu));
}

// Where the time of an opening goes, each step alone on the session in `folder` (wall and processor
// seconds, medians of `rounds`): the ledger read in chunks and let go, the same making the page's
// index, the history check, and the pack dialog's view of the newest take.
void opening_steps(const fs::path& home, const fs::path& folder, int rounds) {
  ::setenv("TAMSEL_HOME", home.c_str(), 1);
  const auto paths = core::store::project_paths(folder, kWorkId).value();
  const auto manifest = core::store::load_manifest(paths.manifest_path).value();
  auto step = [&](const char* name, const std::function<void()>& run) {
    std::vector<double> wall, cpu;
    for (int r = 0; r < rounds; ++r) {
      const double c0 = process_cpu_s();
      const auto t0 = Clock::now();
      run();
      wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      cpu.push_back(process_cpu_s() - c0);
    }
    std::printf("step: %-40s %6.2f s, processor %6.1f s\n", name, median_of(wall), median_of(cpu));
  };
  step("the ledger read", [&] { (void)gui::scan_ledger_file(paths.ledger_path, [](auto&) {}); });
  step("the ledger read and indexed for the page", [&] { (void)gui::open_indexed(folder.string()); });
  step("the same indexed on one core", [&] { (void)gui::open_indexed(folder.string(), 1); });
  if (std::getenv("TAMSEL_BENCH_READ_ONLY") != nullptr) return;
  step("the history check", [&] { (void)ops::check_history(folder); });
  step("the pack dialog's view",
       [&] { (void)gui::pack_builder::make_view(gui::pack_builder::PackViewKey{}, manifest, paths); });
}

// The program itself on a virtual display with the store at `home`: milliseconds from its start to
// its first painted frame (as it counts them in TAMSEL_GUI_FRAME_STATS); negative when it failed.
double program_first_frame_ms(const fs::path& home, const fs::path& scratch) {
  fs::remove_all(scratch);
  fs::create_directories(scratch / "config" / "tamsel-gui");
  std::ofstream(scratch / "config" / "tamsel-gui" / "config.json") << "{\"has_launched_before\": true}";
  ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  ::setenv("TAMSEL_HOME", home.c_str(), 1);
  const fs::path stats = scratch / "frames";
  ::setenv("TAMSEL_GUI_FRAME_STATS", stats.c_str(), 1);
  const std::string program = std::string(TAMSEL_BIN_DIR) + "/tamsel-gui";
  std::vector<std::string> args{program};
  std::vector<char*> argv{args[0].data(), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  double ms = -1;
  while (Clock::now() - start < std::chrono::seconds(120)) {
    std::ifstream in(stats);
    std::string word;
    long painted = 0;
    if (in >> word >> painted && painted > 0) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::unsetenv("TAMSEL_GUI_FRAME_STATS");
  return ms;
}

void program_first_frames(const fs::path& big_home, const fs::path& empty_home, const fs::path& scratch) {
  testing::VirtualDisplay display;
  if (display.name().empty()) {
    std::printf("program's first frame: skipped (Xvfb could not be started)\n");
    return;
  }
  ::setenv("DISPLAY", display.name().c_str(), 1);
  std::vector<double> empty;
  std::vector<double> big;
  std::vector<double> ratios;
  for (int round = 0; round < 5; ++round) {
    empty.push_back(program_first_frame_ms(empty_home, scratch));
    big.push_back(program_first_frame_ms(big_home, scratch));
    ratios.push_back(big.back() / empty.back());
  }
  std::sort(empty.begin(), empty.end());
  std::sort(big.begin(), big.end());
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "program's first painted frame: empty store %.0f ms (the reference), 1,000,000-entry session "
      "registered %.0f "
      "ms: %.2fx = %.2fx the goal of at most 1.5x\n",
      empty[2], big[2], ratios[2], ratios[2] / 1.5);
}

// In a child process: opens the page of the store at `home` (or stays on the overview when `folder` is
// empty), lets it settle (the page's read and the history check its opening starts among what runs)
// and prints "<rss KiB> <peak KiB> <check>", where <check> is 1 when the session's history check ran
// and found the history good (always 1 for the empty store).
int measure_child(const fs::path& home, const std::string& folder) {
  bench::start_headless_toolkit();
  App a(home);
  a.settle([&] { frame_ms(a.app); });
  bool checked = true;
  if (!folder.empty()) {
    a.app.route = gui::Route::session(folder);
    while (gui::session_page::page_view(shown_session(a.app), folder) != gui::session_page::PageView::Open) {
      frame_ms(a.app);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    a.settle([&] { frame_ms(a.app); });
    const auto paths = core::store::project_paths(folder, kWorkId).value();
    const auto config = core::store::load_config(paths.config_path);
    checked = config.ok() && config->verification_history.last_verified_ok == std::optional<bool>(true);
  }
  for (int i = 0; i < 30; ++i) frame_ms(a.app);
  std::printf("%llu %llu %d\n", static_cast<unsigned long long>(rss_kib()),
              static_cast<unsigned long long>(peak_kib()), checked ? 1 : 0);
  return 0;
}

// In a child process: the history check alone (what the page's opening and the sweep run for each
// session) on the session in `folder`, or with "whole" the same check made on the whole session opened
// into memory first (what it was before it read its ledger in chunks); prints "<rss KiB before> <peak
// KiB> <check>".
int measure_check_child(const fs::path& home, const std::string& folder, bool whole) {
  ::setenv("TAMSEL_HOME", home.c_str(), 1);
  const std::uint64_t before = rss_kib();
  bool good = false;
  if (whole) {
    auto project = core::store::open_project(folder);
    good =
        project.ok() && !core::verify::verify_chain(project->manifest.contributors, project->entries).issue;
  } else {
    auto report = ops::check_history(folder);
    good = report.ok() && !report->issue;
  }
  std::printf("%llu %llu %d\n", static_cast<unsigned long long>(before),
              static_cast<unsigned long long>(peak_kib()), good ? 1 : 0);
  return 0;
}

struct Measured {
  double rss = 0;   // MiB
  double peak = 0;  // MiB
  bool checked = false;
};

Measured measure(const char* self, const char* what, const fs::path& home, const std::string& folder) {
  const std::string cmd = fmt::format("'{}' {} '{}' '{}'", self, what, home.string(), folder);
  FILE* p = ::popen(cmd.c_str(), "r");
  unsigned long long rss = 0;
  unsigned long long peak = 0;
  int checked = 0;
  if (p == nullptr || std::fscanf(p, "%llu %llu %d", &rss, &peak, &checked) != 3)
    std::printf("memory: a measurement failed\n");
  if (p != nullptr) ::pclose(p);
  return {static_cast<double>(rss) / 1024, static_cast<double>(peak) / 1024, checked == 1};
}

void memory(const char* self, const fs::path& empty_home,
            const std::vector<std::pair<fs::path, fs::path>>& stores) {
  const Measured empty = measure(self, "--measure", empty_home, "");
  std::printf("memory: empty store %.0f MiB resident (peak %.0f MiB), the reference\n", empty.rss,
              empty.peak);
  for (const auto& [home, folder] : stores) {
    ::setenv("TAMSEL_HOME", home.c_str(), 1);
    const auto ledger = core::store::project_paths(folder, kWorkId).value().ledger_path;
    const double ledger_mib = static_cast<double>(fs::file_size(ledger)) / (1 << 20);
    const Measured open = measure(self, "--measure", home, folder.string());
    const double limit = empty.rss + 2 * ledger_mib;
    std::printf(
        "memory: a session of %.0f MiB of ledger open (history check %s): %.0f MiB resident, %.2fx; peak "
        "while its page is read and its history checked %.0f MiB, %.2fx the limit of the empty store's + "
        "2x the ledger = %.0f MiB: %s\n",
        ledger_mib, open.checked ? "passed" : "DID NOT PASS", open.rss, open.rss / limit, open.peak,
        open.peak / limit, limit, open.peak <= limit && open.checked ? "met" : "MISSED");
    const Measured check = measure(self, "--measure-check", home, folder.string());
    const Measured whole = measure(self, "--measure-whole-check", home, folder.string());
    std::printf(
        "memory: the history check alone on that session (%s): %.0f MiB for the check (peak %.0f MiB, "
        "%.2fx the ledger); the same check on the whole session opened first (%s): %.0f MiB (peak %.0f MiB, "
        "%.2fx the ledger)\n",
        check.checked ? "passed" : "DID NOT PASS", check.peak - check.rss, check.peak,
        (check.peak - check.rss) / ledger_mib, whole.checked ? "passed" : "DID NOT PASS",
        whole.peak - whole.rss, whole.peak, (whole.peak - whole.rss) / ledger_mib);
  }
}

}  // namespace

// Arguments: none runs everything; "--frames" the headless frames alone (the dialog's included),
// "--memory" the memory alone, "--pack" the evidence-pack dialog's frames alone, "--against-openssl
// [rounds]" the opening and the dialog's view against OpenSSL alone; "--measure",
// "--measure-check" and "--measure-whole-check" (each with <home> <folder>) are the memory figures'
// children.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::string(argv[1]) == "--measure") {
    gui::keep_heaps_small();
    return measure_child(argv[2], argv[3]);
  }
  if (argc == 4 && std::string(argv[1]) == "--measure-check") {
    gui::keep_heaps_small();
    return measure_check_child(argv[2], argv[3], false);
  }
  if (argc == 4 && std::string(argv[1]) == "--measure-whole-check") {
    gui::keep_heaps_small();
    return measure_check_child(argv[2], argv[3], true);
  }
  const fs::path work = make_temp("tamsel-bench-history");
  const auto made = Clock::now();
  const fs::path small_folder = write_store(work / "small", 100'000);
  const fs::path big_folder = write_store(work / "big", 1'000'000);
  const fs::path one_folder = write_store(work / "one", 1);
  write_empty_store(work / "empty");
  std::printf(
      "stores of 100,000 and 1,000,000 entries written in %.1f s (%.0f MB and %.0f MB of ledger)\n",
      std::chrono::duration<double>(Clock::now() - made).count(),
      static_cast<double>(fs::file_size(work / "small" / "projects" / kWorkId / "ledger.jsonl")) / 1e6,
      static_cast<double>(fs::file_size(work / "big" / "projects" / kWorkId / "ledger.jsonl")) / 1e6);

  // The allocator as the program sets it.
  gui::keep_heaps_small();
  const bool frames_only = argc == 2 && std::string(argv[1]) == "--frames";
  const bool memory_only = argc == 2 && std::string(argv[1]) == "--memory";
  const bool pack_only = argc == 2 && std::string(argv[1]) == "--pack";
  if (argc >= 2 && std::string(argv[1]) == "--steps") {
    opening_steps(work / "big", big_folder, argc == 3 ? std::atoi(argv[2]) : 3);
    fs::remove_all(work);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--against-openssl") {
    bench::start_headless_toolkit();
    against_openssl(work / "big", big_folder, argc == 3 ? std::atoi(argv[2]) : 5);
    ImGui::DestroyContext();
    fs::remove_all(work);
    return 0;
  }
  if (pack_only) {
    bench::start_headless_toolkit();
    pack_dialog(work / "big", work / "one", work / "empty", big_folder, one_folder);
    ImGui::DestroyContext();
    fs::remove_all(work);
    return 0;
  }
  if (!frames_only)
    memory(argv[0], work / "empty", {{work / "small", small_folder}, {work / "big", big_folder}});

  // The page's read of the long history against reading its ledger with `cat`.
  if (!frames_only) {
    ::setenv("TAMSEL_HOME", (work / "big").c_str(), 1);
    const auto ledger = core::store::project_paths(big_folder, kWorkId).value().ledger_path;
    const auto t0 = Clock::now();
    const std::string cat = fmt::format("cat '{}' > /dev/null", ledger.string());
    if (std::system(cat.c_str()) != 0) std::printf("cat failed\n");
    const double cat_s = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto t1 = Clock::now();
    auto indexed = gui::open_indexed(big_folder.string());
    const double read_s = std::chrono::duration<double>(Clock::now() - t1).count();
    std::printf(
        "page read: 1,000,000 entries indexed in %.2f s (%zu rows), cat of the ledger %.2f s: %.1fx\n",
        read_s, indexed.ok() ? indexed->second.rows() : std::size_t{0}, cat_s, read_s / cat_s);
  }
  if (!frames_only && !memory_only) program_first_frames(work / "big", work / "empty", work / "scratch");
  if (!memory_only) {
    bench::start_headless_toolkit();
    first_frame_and_opening(work / "big", work / "one", work / "empty", big_folder);
    pack_dialog(work / "big", work / "one", work / "empty", big_folder, one_folder);
    if (!frames_only) against_openssl(work / "big", big_folder, 5);
    ImGui::DestroyContext();
  }
  fs::remove_all(work);
  return 0;
}
