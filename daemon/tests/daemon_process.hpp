// Test helper: tamsel-daemon as a child process, and waiting for it to answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/testing/environment.hpp"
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

}  // namespace tamsel::daemon::testing
