// Save to signed entry, as a user sees it, with an empty history and with a history of 100,000
// entries (arguments: entries, rounds), in one run: two watchers, one per store, each watching one
// session, and saves made in turns.
//
//   latency: from the rename that saves the project file to the moment its entry is in the ledger
//   (the take's own settle rule, 2 quiet seconds or two unchanged polls 150 ms apart, is part of
//   it for both); ratio: long history / empty history (goal: at most 1.2);
//   memory: the watcher's peak resident size (VmHWM) after the saves, long history / empty (the
//   watcher's memory does not grow with the history).
//
// Runs inside scripts/with-keyring (the sessions' keys live in the Secret Service).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "signed_ledger.hpp"
#include "tamsel/core/project_head.hpp"
#include "watcher_process.hpp"

using namespace tamsel::bench;
using namespace tamsel;

namespace {

struct Watched {
  std::unique_ptr<Store> store;
  core::InitOutcome session;
  core::ProjectPaths paths;
  std::unique_ptr<Started> watcher;
  std::vector<double> latencies;
};

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Saves the session's project file as a DAW does and waits until the ledger has grown.
double save_and_wait(Watched& w, const std::string& content) {
  const fs::path file = w.session.project_dir / "Song.rpp";
  const std::uintmax_t before = size_of(w.paths.ledger_path);
  tamsel::testing::write_file(file.string() + ".saving", content);
  const auto start = SteadyClock::now();
  fs::rename(file.string() + ".saving", file);
  while (size_of(w.paths.ledger_path) == before) {
    if (ms_since(start) > 120'000) fail("no entry within two minutes");
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  if (entries < 0 || rounds <= 0) fail("usage: watch_latency_bench [entries] [rounds]");

  Watched empty{std::make_unique<Store>("empty"), {}, {}, {}, {}};
  Watched long_history{std::make_unique<Store>("long"), {}, {}, {}, {}};
  for (Watched* w : {&empty, &long_history}) {
    w->session = w->store->add_session("Song");
    w->store->use();
    w->paths = core::store::project_paths(w->session.project_dir, w->session.work_id).value();
  }
  {
    // The long history: signed by the session's own key, so the watcher signs on after it.
    long_history.store->use();
    auto opened = core::store::open_project_head(long_history.session.project_dir);
    auto secret =
        core::keystore::load_key(long_history.store->keyring(), long_history.session.contributor_id);
    if (!opened.ok() || !secret.ok()) fail("cannot open the session with the long history");
    auto key = core::signing::key_from_secret(secret->view());
    write_signed_ledger(opened->paths, opened->manifest, long_history.session.contributor_id, *key, entries);
  }
  for (Watched* w : {&empty, &long_history}) {
    w->watcher = w->store->start_watcher("watcher.log");
    w->store->wait_until_watching(1);
  }
  // The file found at the start is recorded first; then each save is one take.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  for (int r = 0; r < rounds; ++r) {
    Watched* order[2] = {&empty, &long_history};
    if (r % 2) std::swap(order[0], order[1]);
    for (Watched* w : order) {
      w->latencies.push_back(save_and_wait(*w, "<REAPER_PROJECT round " + std::to_string(r) + "\n>\n"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  const double empty_ms = median_of(empty.latencies);
  const double long_ms = median_of(long_history.latencies);
  const auto empty_kib = status_number(empty.watcher->pid(), "VmHWM");
  const auto long_kib = status_number(long_history.watcher->pid(), "VmHWM");
  std::printf("save to signed entry, %d rounds, median\n", rounds);
  std::printf("  %-34s %10.1f ms\n", "empty history", empty_ms);
  std::printf("  %-34s %10.1f ms\n", (std::to_string(entries) + " entries").c_str(), long_ms);
  std::printf("  %-34s %10.3f   (goal: at most 1.2)\n", "ratio long / empty", long_ms / empty_ms);
  std::printf("watcher's peak resident memory\n");
  std::printf("  %-34s %10.1f MiB\n", "empty history", static_cast<double>(empty_kib) / 1024);
  std::printf("  %-34s %10.1f MiB\n", (std::to_string(entries) + " entries").c_str(),
              static_cast<double>(long_kib) / 1024);
  std::printf("  %-34s %10.3f\n", "ratio long / empty",
              static_cast<double>(long_kib) / static_cast<double>(empty_kib));
  std::printf("  ledger of the long history: %.1f MiB\n",
              static_cast<double>(size_of(long_history.paths.ledger_path)) / (1 << 20));
  for (Watched* w : {&empty, &long_history}) w->watcher->stop(SIGINT);
  return 0;
}
