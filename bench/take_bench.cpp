// Fingerprinting a take's files against the command-line tools doing the same work, in one run on the
// same files: one file of 1 GiB and eight files of 256 MiB, generated in a temporary folder.
//
//   without copies: our pass vs `openssl dgst -sha256` over the same files
//   with copies:    our pass vs `openssl dgst -sha256` plus `cp` of the same files
//
// Ratios (ours / reference, lower is better) are printed after the benchmark table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tamsel/cli/fingerprint.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tamsel::ops::operations::fingerprint_files;
using tamsel::ops::operations::FingerprintOptions;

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

const std::vector<fs::path>& files_for(const benchmark::State& state) {
  return state.range(0) == 1 ? g_fixture->one : g_fixture->eight;
}

void BM_ReferenceHash(benchmark::State& state) {
  std::vector<std::string> args{"openssl", "dgst", "-sha256"};
  for (const auto& f : files_for(state)) args.push_back(f.string());
  for (auto _ : state) run(args);
}

void BM_ReferenceHashAndCopy(benchmark::State& state) {
  const fs::path dest = g_fixture->root / "cp-dest";
  std::vector<std::string> hash{"openssl", "dgst", "-sha256"};
  std::vector<std::string> copy{"cp"};
  for (const auto& f : files_for(state)) {
    hash.push_back(f.string());
    copy.push_back(f.string());
  }
  copy.push_back(dest.string() + "/");
  for (auto _ : state) {
    state.PauseTiming();
    fresh_dir(dest);
    state.ResumeTiming();
    run(hash);
    run(copy);
  }
  fs::remove_all(dest);
}

void fingerprint(benchmark::State& state, bool copies, unsigned threads) {
  const fs::path objects = g_fixture->root / "history" / "objects";
  fs::create_directories(objects.parent_path());
  FingerprintOptions options;
  options.objects_dir = copies ? &objects : nullptr;
  options.max_threads = threads;
  for (auto _ : state) {
    if (copies) {
      state.PauseTiming();
      fs::remove_all(objects);
      state.ResumeTiming();
    }
    auto r = fingerprint_files(files_for(state), options,
                               [](const std::string& w) { std::fprintf(stderr, "%s\n", w.c_str()); });
    if (!r.ok()) {
      state.SkipWithError(r.error().chain().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->data());
  }
  fs::remove_all(objects);
}

void BM_Take(benchmark::State& state) {
  fingerprint(state, false, 0);
}
void BM_TakeOneByOne(benchmark::State& state) {
  fingerprint(state, false, 1);
}
void BM_TakeWithCopies(benchmark::State& state) {
  fingerprint(state, true, 0);
}
void BM_TakeWithCopiesOneByOne(benchmark::State& state) {
  fingerprint(state, true, 1);
}

// Arg 1: one file of 1 GiB; arg 8: eight files of 256 MiB.
#define TAKE_BENCH(fn) \
  BENCHMARK(fn)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)
TAKE_BENCH(BM_ReferenceHash);
TAKE_BENCH(BM_Take);
TAKE_BENCH(BM_TakeOneByOne);
TAKE_BENCH(BM_ReferenceHashAndCopy);
TAKE_BENCH(BM_TakeWithCopies);
TAKE_BENCH(BM_TakeWithCopiesOneByOne);

// Keeps every run's wall time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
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

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto ratio = [&](const char* ours, const char* ref, const char* what, double target) {
    const auto a = reporter.times.find(ours);
    const auto b = reporter.times.find(ref);
    if (a == reporter.times.end() || b == reporter.times.end()) return;
    const double r = a->second / b->second;
    std::printf("%-52s %6.3fx  (target <= %.2fx: %s)\n", what, r, target, r <= target ? "met" : "MISSED");
  };
  std::printf("\nratios, ours / reference (lower is faster):\n");
  ratio("BM_Take/1/iterations:5/real_time", "BM_ReferenceHash/1/iterations:5/real_time",
        "1 x 1 GiB, no copies vs openssl dgst", 1.10);
  ratio("BM_Take/8/iterations:5/real_time", "BM_ReferenceHash/8/iterations:5/real_time",
        "8 x 256 MiB, no copies vs openssl dgst", 1.10);
  ratio("BM_TakeOneByOne/8/iterations:5/real_time", "BM_ReferenceHash/8/iterations:5/real_time",
        "8 x 256 MiB one by one, no copies vs openssl dgst", 1.10);
  ratio("BM_TakeWithCopies/1/iterations:5/real_time", "BM_ReferenceHashAndCopy/1/iterations:5/real_time",
        "1 x 1 GiB, copies vs openssl dgst + cp", 1.05);
  ratio("BM_TakeWithCopies/8/iterations:5/real_time", "BM_ReferenceHashAndCopy/8/iterations:5/real_time",
        "8 x 256 MiB, copies vs openssl dgst + cp", 1.05);
  ratio("BM_TakeWithCopiesOneByOne/8/iterations:5/real_time",
        "BM_ReferenceHashAndCopy/8/iterations:5/real_time", "8 x 256 MiB one by one, copies vs dgst + cp",
        1.05);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of this process: %.1f MiB (limit for a take: 64 MiB)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);

  fs::remove_all(fixture.root);
  return 0;
}
