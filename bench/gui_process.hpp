// Starting the desktop application (or the bare window that is its reference) as a separate program for
// the benchmarks that measure it from outside, and the figures they share.
#pragma once

#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace tamsel::bench {

// Starts `args` (the first found on the PATH unless it names a file) with this process's environment
// and `env` added; 0 when it could not be started.
inline pid_t spawn_args(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
  for (const auto& e : env) envs.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& word : a) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (argv.size() < 2 ||
      ::posix_spawnp(&pid, a[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return 0;
  }
  return pid;
}

// Starts `program` with this process's environment and `env` added; 0 when it could not be started.
inline pid_t spawn_with(const std::string& program, const std::vector<std::string>& env) {
  return spawn_args({program}, env);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A fresh folder for a benchmark named `name`, with the application's settings (under "config", for
// XDG_CONFIG_HOME) saying it has been started before.
inline std::filesystem::path gui_work_folder(const std::string& name) {
  const auto work =
      std::filesystem::temp_directory_path() / fmt::format("tamsel-bench-{}-{}", name, ::getpid());
  std::filesystem::create_directories(work / "config" / "tamsel-gui");
  std::ofstream(work / "config" / "tamsel-gui" / "config.json") << "{\"has_launched_before\": true}";
  return work;
}

}  // namespace tamsel::bench
