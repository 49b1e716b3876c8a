// The session page's dialogs, one headless frame each (the application model and the toolkit's
// frame building, no GPU), against references measured in the same run: an empty toolkit frame, and
// the same page without a dialog. Each is measured with little data and with much data the dialog
// does not show at once (an open session of 20,000 entries, 10,000 saved copies the policy lets go,
// a registry of 2,000 sessions): a dialog's frame must follow what is in view.
#include <fmt/format.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "gui_bench.hpp"
#include "tamsel/core/registry.hpp"
#include "tamsel/gui/model/gui_app.hpp"
#include "tamsel/gui/model/themes.hpp"
#include "tamsel/gui/views/fonts.hpp"
#include "tamsel/gui/views/frame.hpp"
#include "tamsel/gui/views/style.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamsel;

const char* const kFolder = "/music/session-0";

core::OpenedProject session_of(std::size_t entries) {
  core::OpenedProject p;
  p.manifest.work_id = "w0";
  p.manifest.title = "Night Drive";
  core::LedgerEntry e;
  e.timestamp_local = "2026-06-17T10:00:00+02:00";
  p.entries.assign(entries, e);
  return p;
}

ops::StorageScan scan_of(std::size_t copies) {
  ops::StorageScan scan;
  scan.retention_policy.store_blobs = true;
  scan.retention_policy.purge_blobs_older_than_days = 30;
  for (std::size_t i = 0; i < copies; ++i) {
    ops::RemovalCandidate c;
    c.object_name = fmt::format("{:064x}", i);
    c.occurrences = {{"2026-01-01T10:00:00+01:00", fmt::format("/music/session-0/take-{}.wav", i)},
                     {"2026-01-02T10:00:00+01:00", fmt::format("/music/session-0/take-{}-b.wav", i)}};
    c.byte_size = 48'000'000 + i;
    scan.candidates.push_back(std::move(c));
    scan.objects_bytes += scan.candidates.back().byte_size;
    scan.eligible_bytes += scan.candidates.back().byte_size;
  }
  return scan;
}

struct Dialog {
  const char* name;
  std::function<void(gui::GuiApp&)> open;
};

}  // namespace

int main() {
  bench::start_headless_toolkit();
  const fs::path small_home = bench::make_temp("tamsel-bench-dialogs-small");
  const fs::path big_home = bench::make_temp("tamsel-bench-dialogs-big");
  bench::write_registry(small_home, 1);
  bench::write_registry(big_home, 2000);

  bench::NoJobs jobs;
  auto make_app = [&](std::size_t entries, std::size_t copies) {
    gui::GuiApp app = bench::bench_app(jobs, gui::Route::session(kFolder), session_of(entries), kFolder);
    app.storage_dialogs.storage_scan = scan_of(copies);
    app.storage_dialogs.storage_check_asked = true;
    return app;
  };

  const Dialog dialogs[] = {
      {"no dialog", [](gui::GuiApp&) {}},
      {"stop tracking",
       [](gui::GuiApp& a) {
         a.session_dialogs.stop_tracking_open = true;
         a.session_dialogs.delete_confirm_text = "DELETE";
       }},
      {"back up",
       [](gui::GuiApp& a) {
         a.key_dialogs.backup_open = true;
         a.key_dialogs.backup_passphrase.assign("correct horse battery");
       }},
      {"remove session", [](gui::GuiApp& a) { a.session_dialogs.remove_session_open = true; }},
      {"saved files", [](gui::GuiApp& a) { a.storage_dialogs.storage_open = true; }},
      {"remove copies",
       [](gui::GuiApp& a) {
         a.storage_dialogs.storage_open = true;
         a.storage_dialogs.remove_copies_open = true;
       }},
  };

  const double empty = bench::frame_ns([] {});
  std::printf("headless frame: an empty toolkit frame takes %.1f us (the reference)\n", empty / 1000);
  std::printf("%-16s %14s %14s %16s\n", "dialog", "small data", "large data", "large / small");
  for (const auto& d : dialogs) {
    ::setenv("TAMSEL_HOME", small_home.c_str(), 1);
    gui::GuiApp small = make_app(10, 10);
    d.open(small);
    const double a = bench::frame_ns([&] { gui::app::update(small, {}); });
    ::setenv("TAMSEL_HOME", big_home.c_str(), 1);
    gui::GuiApp big = make_app(20000, 10000);
    d.open(big);
    const double b = bench::frame_ns([&] { gui::app::update(big, {}); });
    std::printf("%-16s %10.1f us %10.1f us %15.2fx   (%.1fx / %.1fx an empty frame)\n", d.name, a / 1000,
                b / 1000, b / a, a / empty, b / empty);
  }
  ImGui::DestroyContext();
  fs::remove_all(small_home);
  fs::remove_all(big_home);
  return 0;
}
