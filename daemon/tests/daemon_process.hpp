// Test helper: tamsel-daemon as a child process, sessions for it to watch, and waiting for it to
// answer, report or print something.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tamsel/core/store.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/keyring.hpp"
#include "tamsel/testing/program_process.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::daemon::testing {

inline const std::filesystem::path kDaemon = std::filesystem::path(TAMSEL_BIN_DIR) / "tamsel-daemon";

using ChildProcess = tamsel::testing::ProgramProcess;

using tamsel::testing::ScopedEnv;

// Waits until a watcher answers on the control socket of the current TAMSEL_HOME.
inline bool wait_for_watcher(std::chrono::milliseconds limit = std::chrono::milliseconds(20'000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ops::daemon_client::request_version().ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A registered session whose policy asks for automatic watching; returns its work id.
inline std::string watched_session(const std::filesystem::path& folder, std::optional<std::string> title) {
  auto made = core::store::init_project(tamsel::testing::keyring(), folder, "Ada", std::move(title), false);
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().chain());
  if (!made.ok()) return "";
  EXPECT_TRUE(tamsel::testing::set_checkpoint_mode(folder, "event_triggered").ok());
  return made->work_id;
}

// The watcher's report on `work_id`, once `ready` holds for it (or after the time limit).
template <typename Ready>
std::optional<ops::ProjectStatus> wait_for_status(const std::string& work_id, Ready ready,
                                                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::optional<ops::ProjectStatus> last;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = ops::daemon_client::request_status(); status.ok()) {
      for (const auto& p : *status) {
        if (p.work_id == work_id) last = p;
      }
      if (last && ready(*last)) return last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
}

enum class Stream { Out, Err };

// Waits until the watcher's standard output (or error) holds `text` `times` times.
inline bool wait_for_output(const ChildProcess& daemon, const std::string& text,
                            std::chrono::seconds limit = std::chrono::seconds(60),
                            Stream stream = Stream::Out, std::size_t times = 1) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string seen = stream == Stream::Out ? daemon.out() : daemon.err();
    std::size_t found = 0;
    for (auto at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++found;
    if (found >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace tamsel::daemon::testing
