// What the watcher benchmarks share: tamsel-daemon started in a store of its own, sessions for it to
// watch, and what the kernel counts of a process (its threads' context switches, CPU time, memory).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/core/keystore.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/ops/watcher/daemon_client.hpp"
#include "tamsel/platform/secret_service.hpp"
#include "tamsel/testing/checkpoint_policy.hpp"
#include "tamsel/testing/temp_dir.hpp"

extern char** environ;

namespace tamsel::bench {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

inline const fs::path kDaemon = fs::path(TAMSEL_BIN_DIR) / "tamsel-daemon";

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

inline double ms_since(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A program started as a child, standard output and error into `log` and `log`.err; killed at the
// end of the object's life when still running.
class Started {
 public:
  Started(const std::vector<std::string>& command, const fs::path& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (log.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> storage = command;
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
      fail("cannot start " + command[0]);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Sends `sig` and returns the milliseconds until the process had ended.
  double stop(int sig) {
    const auto start = SteadyClock::now();
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return ms_since(start);
  }

 private:
  pid_t pid_ = -1;
};

// A throwaway store: TAMSEL_HOME points at it while the object lives; the keys of the sessions made
// in it are removed from the credential store at the end.
class Store {
 public:
  explicit Store(const std::string& name) : root_(dir_ / name) {
    fs::create_directories(root_);
    use();
  }
  ~Store() {
    use();
    for (const auto& id : contributors_) (void)core::keystore::delete_key(*credentials_, id);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The keyring the sessions' keys are stored in.
  [[nodiscard]] core::CredentialStore& keyring() const { return *credentials_; }

  // Makes TAMSEL_HOME point here, for what runs in this process and what it starts.
  void use() const { ::setenv("TAMSEL_HOME", root_.c_str(), 1); }

  // A watched session in folder `name` holding one project file; returns its outcome.
  core::InitOutcome add_session(const std::string& name) {
    use();
    const fs::path folder = dir_ / "music" / root_.filename() / name;
    fs::create_directories(folder);
    auto made = core::store::init_project(*credentials_, folder, "Bench", name, false);
    if (!made.ok()) fail("init_project: " + made.error().chain());
    contributors_.push_back(made->contributor_id);
    if (!tamsel::testing::set_checkpoint_mode(folder, "event_triggered").ok()) fail("set_checkpoint_mode");
    tamsel::testing::write_file(folder / (name + ".rpp"), "<REAPER_PROJECT " + name + "\n>\n");
    return std::move(made).value();
  }

  // The watcher of this store, started now.
  std::unique_ptr<Started> start_watcher(const std::string& log_name) const {
    use();
    return std::make_unique<Started>(std::vector<std::string>{kDaemon.string()}, dir_ / log_name);
  }

  // Waits until the watcher lists `sessions` sessions, each with at least `takes` takes.
  void wait_until_watching(std::size_t sessions, std::uint64_t takes = 0,
                           std::chrono::seconds limit = std::chrono::seconds(300)) const {
    use();
    const auto deadline = SteadyClock::now() + limit;
    while (SteadyClock::now() < deadline) {
      if (auto status = ops::daemon_client::request_status(); status.ok() && status->size() == sessions) {
        bool all = true;
        for (const auto& p : *status) all = all && p.current_sequence >= takes;
        if (all) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fail("the watcher did not start watching in time");
  }

  [[nodiscard]] const fs::path& dir() const { return dir_.path(); }

 private:
  tamsel::testing::TempDir dir_;
  fs::path root_;
  std::shared_ptr<core::CredentialStore> credentials_ = platform::make_secret_service_store();
  std::vector<std::string> contributors_;
};

// What the kernel counted for every thread of a process: context switches (each a wake-up or a
// preemption) and CPU time.
struct Counters {
  std::uint64_t switches = 0;
  double cpu_ms = 0;
};

inline Counters counters_of(pid_t pid) {
  Counters c;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        c.switches += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  // utime and stime are the 14th and 15th fields of /proc/<pid>/stat, after the parenthesised name.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::uint64_t ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stoull(field);
  }
  c.cpu_ms = 1000.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return c;
}

// A number of /proc/<pid>/status: "VmRSS" and "VmHWM" in KiB, "Threads".
inline std::uint64_t status_number(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

inline double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace tamsel::bench
