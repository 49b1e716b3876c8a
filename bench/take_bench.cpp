// Fingerprinting a take's files against the command-line tools doing the same work, in one run on the
// same files: one file of 1 GiB and eight files of 256 MiB, generated in a temporary folder.
//
//   without copies: our pass vs `openssl dgst -sha256` over the same files
//   with copies:    our pass vs `openssl dgst -sha256` plus `cp` of the same files
//
// Every comparison runs both sides on the same files in each iteration; the median ratios (ours /
// reference, lower is better) are printed after the benchmark table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tamsel/ops/take/fingerprint.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tamsel::ops::fingerprint_files;
using tamsel::ops::FingerprintOptions;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct Fixture {
  fs::path root;
  std::vector<fs::path> one;    // one file of 1 GiB
  std::vector<fs::path> eight;  // eight files of 256 MiB
};

Fixture* g_fixture = nullptr;

void write_random_file(const fs::path& path, std::uint64_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t done = 0; done < size; done += kMiB) {
    for (auto& w : block) w = gen();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kMiB));
  }
  out.close();
  // Old enough to count as settled at once, as a saved session file is.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(1));
}

// Runs a program with arguments and waits for it; aborts the benchmark when it fails.
void run(const std::vector<std::string>& args) {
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
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
}

void fresh_dir(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

// One case of the comparison: which files, whether copies are kept, and how many threads hash.
struct Case {
  const char* name;
  bool eight;
  bool copies;
  unsigned threads;  // 0: as many as the take uses
  double target;     // the largest acceptable ratio
};

struct Outcome {
  double ours_ms = 0;
  double reference_ms = 0;
  double ratio = 0;
};
std::map<std::string, Outcome> g_outcomes;

double median(std::vector<double> v) {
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

// Each iteration measures the reference and our pass on the same files, one after the other (the order
// alternating), each starting from an empty destination with no dirty pages left from the step before.
// The reported time is ours; the counters hold the reference's median time and the median ratio.
void BM_Compare(benchmark::State& state, Case c) {
  const auto& files = c.eight ? g_fixture->eight : g_fixture->one;
  const fs::path objects = g_fixture->root / "history" / "objects";
  const fs::path dest = g_fixture->root / "cp-dest";
  fs::create_directories(objects.parent_path());
  FingerprintOptions options;
  options.objects_dir = c.copies ? &objects : nullptr;
  options.max_threads = c.threads;

  std::vector<std::string> hash{"openssl", "dgst", "-sha256"};
  std::vector<std::string> copy{"cp"};
  for (const auto& f : files) {
    hash.push_back(f.string());
    copy.push_back(f.string());
  }
  copy.push_back(dest.string() + "/");

  auto reference = [&] {
    fresh_dir(dest);
    ::sync();
    return seconds_of([&] {
      run(hash);
      if (c.copies) run(copy);
    });
  };
  auto ours = [&] {
    fs::remove_all(objects);
    ::sync();
    std::optional<tamsel::Error> failure;
    const double t = seconds_of([&] {
      auto r = fingerprint_files(files, options,
                                 [](const std::string& w) { std::fprintf(stderr, "%s\n", w.c_str()); });
      if (!r.ok()) failure = r.error();
    });
    if (failure) {
      std::fprintf(stderr, "%s\n", failure->chain().c_str());
      std::exit(1);
    }
    return t;
  };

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
  fs::remove_all(objects);
  fs::remove_all(dest);
  Outcome o{median(ours_s) * 1e3, median(ref_s) * 1e3, median(ratios)};
  state.counters["reference_ms"] = o.reference_ms;
  state.counters["ratio"] = o.ratio;
  g_outcomes[c.name] = o;
}

const Case kCases[] = {
    {"1 x 1 GiB, no copies vs openssl dgst", false, false, 0, 1.10},
    {"8 x 256 MiB, no copies vs openssl dgst", true, false, 0, 1.10},
    {"8 x 256 MiB one by one, no copies vs openssl dgst", true, false, 1, 1.10},
    {"1 x 1 GiB, copies vs openssl dgst + cp", false, true, 0, 1.05},
    {"8 x 256 MiB, copies vs openssl dgst + cp", true, true, 0, 1.05},
    {"8 x 256 MiB one by one, copies vs openssl dgst + cp", true, true, 1, 1.05},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/tamsel-take-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  Fixture fixture;
  fixture.root = tmpl;
  std::fprintf(stderr, "generating 3 GiB of test files in %s ...\n", tmpl);
  fixture.one.push_back(fixture.root / "session-1gib.wav");
  write_random_file(fixture.one[0], 1024 * kMiB, 1);
  for (unsigned i = 0; i < 8; ++i) {
    fixture.eight.push_back(fixture.root / ("track-" + std::to_string(i) + ".wav"));
    write_random_file(fixture.eight.back(), 256 * kMiB, 100 + i);
  }
  g_fixture = &fixture;

  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(c.name, BM_Compare, c)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nratios, ours / reference, median of 5 paired runs (lower is faster):\n");
  for (const Case& c : kCases) {
    const auto it = g_outcomes.find(c.name);
    if (it == g_outcomes.end()) continue;
    const Outcome& o = it->second;
    std::printf("%-54s %7.0f ms vs %7.0f ms  %6.3fx  (target <= %.2fx: %s)\n", c.name, o.ours_ms,
                o.reference_ms, o.ratio, c.target, o.ratio <= c.target ? "met" : "MISSED");
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of this process: %.1f MiB (limit for a take: 64 MiB)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);

  fs::remove_all(fixture.root);
  return 0;
}
