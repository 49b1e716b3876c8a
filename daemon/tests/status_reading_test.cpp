// A status reply reads each watched session's manifest and the end of its ledger, never the whole
// ledger: a flood of requests on long histories costs the watcher little memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tamsel/core/config.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/daemon/ipc.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session whose ledger holds `entries` entries (their hashes and signatures are not checked by a
// status reply, so they are placeholders), written line by line.
struct LongSession {
  fs::path folder;
  std::string work_id;
  std::string last_time;
};

LongSession make_long_session(const fs::path& folder, std::uint64_t entries) {
  LongSession s{folder, core::uuid::new_v4(), ""};
  fs::create_directories(folder);
  const auto paths = core::store::project_paths(folder, s.work_id).value();
  fs::create_directories(paths.history_dir);
  core::WorkManifest manifest{
      "0.2",  s.work_id, folder.filename().string(), "2026-01-01T10:00:00+01:00", {}, std::string(64, 'c'),
      entries};
  EXPECT_TRUE(core::store::write_manifest(paths.manifest_path, manifest).ok());
  EXPECT_TRUE(core::ProjectConfig::default_config().write_file(paths.config_path).ok());
  EXPECT_TRUE(core::pointer::write_pointer(paths.pointer_path, s.work_id).ok());
  std::ofstream ledger(paths.ledger_path, std::ios::binary);
  core::LedgerEntry e;
  e.contributor_id = "c";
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
  s.last_time = e.timestamp_local;
  return s;
}

// The peak of this process's resident memory since the last reset, in bytes.
std::uint64_t peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void reset_peak_resident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(StatusReading, AFloodOfRequestsOnLongHistoriesKeepsMemoryLow) {
  tamsel::testing::ScopedTamselHome home;
  tamsel::testing::TempDir music;
  constexpr std::uint64_t kEntries = 100'000;
  const LongSession sessions[] = {make_long_session(music / "First", kEntries),
                                  make_long_session(music / "Second", kEntries)};

  auto bound = bind_control_socket();
  ASSERT_TRUE(bound.ok()) << bound.error().chain();
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto watched = std::make_shared<WatchedSessions>();
  for (const auto& s : sessions) {
    WatchedSession w;
    w.project_path = s.folder;
    w.watching_since = core::timestamp::Instant{1'800'000'000, 0, 60};
    w.running = std::make_shared<std::atomic<bool>>(true);
    watched->sessions.emplace(s.work_id, std::move(w));
  }
  std::thread server(serve, std::move(*bound), running, watched, std::make_shared<std::atomic<bool>>(false));

  reset_peak_resident();
  const std::uint64_t before = peak_resident();
  // 500 clients at once; one that is turned away (a server may cap its connections) asks again.
  constexpr int kClients = 500;
  std::atomic<int> ready{0};
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      ++ready;
      while (ready.load() < kClients) std::this_thread::yield();
      const auto give_up = std::chrono::steady_clock::now() + 60s;
      while (std::chrono::steady_clock::now() < give_up) {
        auto status = ops::daemon_client::request_status();
        if (!status.ok()) continue;
        ++answered;
        bool right = status->size() == 2;
        for (const auto& p : *status) {
          right = right && p.current_sequence == kEntries && p.last_checkpoint_at == sessions[0].last_time;
        }
        if (!right) ++wrong;
        return;
      }
    });
  }
  for (auto& t : clients) t.join();
  const std::uint64_t peak = peak_resident();
  running->store(false);
  server.join();

  EXPECT_EQ(answered.load(), kClients);
  EXPECT_EQ(wrong.load(), 0);
  RecordProperty("peak_resident_mib", static_cast<int>(peak >> 20));
  RecordProperty("resident_before_mib", static_cast<int>(before >> 20));
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine; peak " << (peak >> 20) << " MiB";
#else
  EXPECT_LT(peak, std::uint64_t{100} << 20)
      << "peak resident memory during the flood, before it " << (before >> 20) << " MiB";
#endif
}

}  // namespace
}  // namespace tamsel::daemon::ipc
