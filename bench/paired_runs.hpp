// What the file benchmarks share: test files of random bytes, reference commands run as processes,
// and paired runs of ours against a reference on the same work, reported as median ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace tamsel::bench {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// Writes `size` bytes (a whole number of MiB) of seeded random data to `path`.
inline void write_random_file(const std::filesystem::path& path, std::uint64_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t done = 0; done < size; done += kMiB) {
    for (auto& w : block) w = gen();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kMiB));
  }
}

// Starts every command at once (standard output to /dev/null) and waits for all of them; ends the
// benchmark when one cannot start or fails.
inline void run_all(const std::vector<std::vector<std::string>>& commands) {
  std::vector<pid_t> pids;
  for (const auto& args : commands) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", argv[0]);
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    waitpid(pids[i], &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed\n", commands[i][0].c_str());
      std::exit(1);
    }
  }
}

// Runs one command and waits for it.
inline void run(const std::vector<std::string>& args) {
  run_all({args});
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

template <typename F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Medians of paired runs: ours and the reference in milliseconds, and of the ratios ours / reference.
struct Outcome {
  double ours_ms = 0;
  double reference_ms = 0;
  double ratio = 0;
};

// Each iteration times the reference and ours on the same work, one after the other, the order
// alternating; `ours` and `reference` prepare their own starting state and return the seconds they
// took. The benchmark's time is ours; its counters hold the reference's median and the median ratio.
template <typename Ours, typename Reference>
Outcome compare_paired(benchmark::State& state, Ours&& ours, Reference&& reference) {
  std::vector<double> ours_s, ref_s, ratios;
  std::size_t k = 0;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (k++ % 2 == 0) {
      b = reference();
      a = ours();
    } else {
      a = ours();
      b = reference();
    }
    state.SetIterationTime(a);
    ours_s.push_back(a);
    ref_s.push_back(b);
    ratios.push_back(a / b);
  }
  const Outcome o{median(ours_s) * 1e3, median(ref_s) * 1e3, median(ratios)};
  state.counters["reference_ms"] = o.reference_ms;
  state.counters["ratio"] = o.ratio;
  return o;
}

}  // namespace tamsel::bench
