// A status reply reads each watched session's manifest and the end of its ledger, never the whole
// ledger: a flood of requests on long histories costs the watcher little memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "daemon_process.hpp"
#include "tamsel/core/keystore.hpp"
#include "tamsel/core/project_head.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/keyring.hpp"

namespace tamsel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::kDaemon;
using testing::wait_for_status;
using testing::watched_session;

// A watched session whose ledger holds `entries` entries, written line by line. A status reply checks
// neither hashes nor signatures, so they are placeholders; the folder holds no project file, so the
// watcher has nothing to sign.
struct LongSession {
  fs::path folder;
  std::string work_id;
  std::string last_time;

  LongSession(const fs::path& at, std::uint64_t entries)
      : folder(at), work_id(watched_session(at, at.filename().string())) {
    auto opened = core::store::open_project(folder);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return;
    std::ofstream ledger(opened->paths.ledger_path, std::ios::binary | std::ios::trunc);
    core::LedgerEntry e;
    e.contributor_id = opened->manifest.contributors.at(0).contributor_id;
    e.event_type = core::EventType::SessionSave;
    e.daw_context = core::DawContext{"Reaper", "linux"};
    e.content_refs.push_back(core::ContentReference{"r", core::ContentType::DawSession, std::string(64, 'a'),
                                                    std::nullopt, 1234,
                                                    core::ContentStorage{"local_only", "Song.rpp", false}});
    e.entry_hash = std::string(64, 'c');
    e.signature = std::string(88, 's');
    for (std::uint64_t i = 0; i < entries; ++i) {
      e.entry_id = "entry-" + std::to_string(i);
      e.causal_position = i;
      e.timestamp_local = "2026-03-01T10:00:00." + std::to_string(100'000'000 + i).substr(1) + "+01:00";
      ledger << e.serialize() << '\n';
    }
    last_time = e.timestamp_local;
    opened->manifest.current_sequence = entries;
    opened->manifest.current_head_hash = e.entry_hash;
    EXPECT_TRUE(core::store::write_manifest(opened->paths.manifest_path, opened->manifest).ok());
  }
  ~LongSession() {
    if (auto p = core::store::open_project_head(folder); p.ok()) {
      for (const auto& c : p->manifest.contributors)
        (void)core::keystore::delete_key(tamsel::testing::keyring(), c.contributor_id);
    }
  }
};

// The peak resident memory of process `pid` over its life, in bytes.
std::uint64_t peak_resident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(StatusReading, AFloodOfRequestsOnLongHistoriesKeepsTheWatchersMemoryLow) {
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir music;
  constexpr std::uint64_t kEntries = 100'000;
  const LongSession first(fs::absolute(music / "First"), kEntries);
  const LongSession second(fs::absolute(music / "Second"), kEntries);
  ASSERT_FALSE(first.work_id.empty() || second.work_id.empty());

  ChildProcess daemon(kDaemon, {});
  for (const LongSession* s : {&first, &second}) {
    const auto seen = wait_for_status(
        s->work_id, [](const ops::ProjectStatus& p) { return p.current_sequence == kEntries; });
    ASSERT_TRUE(seen && seen->current_sequence == kEntries) << daemon.out() << daemon.err();
  }

  // 500 clients at once; one that is turned away (the watcher serves a few connections at a time)
  // asks again.
  constexpr int kClients = 500;
  std::atomic<int> ready{0};
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      ++ready;
      while (ready.load() < kClients) std::this_thread::yield();
      const auto give_up = std::chrono::steady_clock::now() + 120s;
      while (std::chrono::steady_clock::now() < give_up) {
        auto status = ops::daemon_client::request_status();
        if (!status.ok()) continue;
        ++answered;
        bool right = status->size() == 2;
        for (const auto& p : *status) {
          right = right && p.current_sequence == kEntries && p.last_checkpoint_at == first.last_time;
        }
        if (!right) ++wrong;
        return;
      }
    });
  }
  for (auto& t : clients) t.join();
  const std::uint64_t peak = peak_resident(daemon.pid());

  EXPECT_EQ(answered.load(), kClients);
  EXPECT_EQ(wrong.load(), 0);
  RecordProperty("watcher_peak_resident_mib", static_cast<int>(peak >> 20));
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine; peak " << (peak >> 20) << " MiB";
#else
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, std::uint64_t{100} << 20) << "the watcher's peak resident memory";
#endif
}

}  // namespace
}  // namespace tamsel::daemon
