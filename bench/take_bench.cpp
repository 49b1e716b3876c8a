// Fingerprinting a take's files against the command-line tools doing the same work, in one run on the
// same files: one file of 1 GiB and eight files of 256 MiB, generated in a temporary folder.
//
//   without copies: our pass vs `openssl dgst -sha256` over the same files
//   with copies:    our pass vs `openssl dgst -sha256` plus `cp` of the same files
//
// Every comparison runs both sides on the same files in each iteration; the median ratios (ours /
// reference, lower is better) are printed after the benchmark table.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "paired_runs.hpp"
#include "tamsel/ops/take/fingerprint.hpp"

namespace {

namespace fs = std::filesystem;
using tamsel::ops::fingerprint_files;
using tamsel::ops::FingerprintOptions;

using tamsel::bench::kMiB;
using tamsel::bench::run;
using tamsel::bench::seconds_of;

struct Fixture {
  fs::path root;
  std::vector<fs::path> one;    // one file of 1 GiB
  std::vector<fs::path> eight;  // eight files of 256 MiB
};

Fixture* g_fixture = nullptr;

void write_random_file(const fs::path& path, std::uint64_t size, unsigned seed) {
  tamsel::bench::write_random_file(path, size, seed);
  // Old enough to count as settled at once, as a saved session file is.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(1));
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

using tamsel::bench::Outcome;
std::map<std::string, Outcome> g_outcomes;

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

  const Outcome o = tamsel::bench::compare_paired(state, ours, reference);
  fs::remove_all(objects);
  fs::remove_all(dest);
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
