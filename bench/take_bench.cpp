// A take's costs against the command-line tools doing the same work on the same files, in one run.
// The files are generated in a temporary folder: one of 1 GiB, and in a session folder 60 files of
// 40 MiB (2.4 GB) and 5,000 files of 64 KiB.
//
//   fingerprints without copies: ours (every core) vs `openssl dgst -sha256`, the file list split
//     over every core with `xargs -P<cores> -n<files per core>` where there are several files
//   a take with copies of new content (each copy flushed to the disk before the entry is appended)
//     vs `openssl dgst -sha256`, then `cp`, then `sync` of the copies, each split over every core
//   a take of unchanged files with copies kept (nothing is written to the store) vs the same take
//     without copies
//   a whole take of the 5,000 files (fingerprints, the entry built, hashed, signed and appended), without
//     copies and with copies of files the store already holds, vs `openssl dgst -sha256` of them split
//     over every core; and with new copies vs `openssl dgst`, `cp` and `sync` as above
//
// Every comparison runs both sides on the same files in each iteration, the order alternating; the
// median ratios (ours / reference, lower is better) are printed after the benchmark table, with the
// largest rise of resident memory measured around each of our runs alone.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "paired_runs.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/ops/take/fingerprint.hpp"
#include "tamsel/ops/take/take.hpp"

namespace {

namespace fs = std::filesystem;
using tamsel::bench::kMiB;
using tamsel::bench::Outcome;
using tamsel::bench::run;
using tamsel::bench::seconds_of;

void die(const std::string& what) {
  std::fprintf(stderr, "take_bench: %s\n", what.c_str());
  std::exit(1);
}

// Old enough to count as settled at once, as a saved session file is.
void make_quiet(const fs::path& path) {
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(1));
}

void write_small_random_file(const fs::path& path, std::size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> words(size / sizeof(std::uint64_t));
  for (auto& w : words) w = gen();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

void fresh_dir(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

// Resident memory of this process in KiB: now, and at its peak since the last reset.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// Runs `f` and returns by how much it raised the resident memory above what it was before, in MiB.
double memory_rise_mib(const std::function<void()>& f) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from now
  const long before = status_kib("VmRSS:");
  f();
  return static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
}

// A session of its own with an empty history and a signing key held in memory only: the take
// appends to it like any other.
struct Session {
  fs::path folder;
  tamsel::core::OpenedProject project;
  std::optional<tamsel::ops::Signer> signer;
};

Session make_session(const fs::path& folder) {
  using namespace tamsel::core;
  Session s;
  s.folder = folder;
  fs::create_directories(folder);
  const std::string work_id = uuid::new_v4();
  const ProjectPaths paths = store::project_paths(folder, work_id).value();
  fs::create_directories(paths.history_dir);
  auto generated = signing::generate_key();
  auto key = signing::key_from_secret(generated.secret_key.view());
  if (!key.ok()) die("key");
  const std::string contributor = uuid::new_v4();
  const std::string now = timestamp::now_rfc3339();
  const WorkManifest manifest{
      "0.2",
      work_id,
      "Bench",
      now,
      {Contributor{contributor, "Bench", generated.public_key, now, std::nullopt, std::nullopt}},
      std::nullopt,
      0};
  if (!fsutil::replace_file(paths.ledger_path, "").ok()) die("ledger");
  if (!store::write_manifest(paths.manifest_path, manifest).ok()) die("manifest");
  if (!ProjectConfig::default_config().write_file(paths.config_path).ok()) die("config");
  if (!pointer::write_pointer(paths.pointer_path, work_id).ok()) die("pointer");
  auto opened = store::open_project(folder);
  if (!opened.ok()) die(opened.error().chain());
  s.project = std::move(opened).value();
  s.signer.emplace(tamsel::ops::Signer{contributor, std::move(key).value()});
  return s;
}

struct Fixture {
  fs::path root;
  unsigned cores = 1;
  std::vector<fs::path> one;    // one file of 1 GiB
  std::vector<fs::path> sixty;  // 60 files of 40 MiB, in the session folder
  std::vector<fs::path> many;   // 5,000 files of 64 KiB
  Session session;
  // The take signs with the key held in memory: no keyring is needed. What the appends know of the
  // session's ledger, as the application's or the watcher's cache does.
  tamsel::core::NoCredentialStore no_keyring;
  tamsel::core::KnownLedgers ledgers;
};

Fixture* g_fixture = nullptr;

// Writes the files of one set on its first use, so that a run of some of the cases writes only what
// they read.
const std::vector<fs::path>& files_of(Fixture& fx, std::vector<fs::path> Fixture::*set) {
  std::vector<fs::path>& files = fx.*set;
  if (!files.empty()) return files;
  if (set == &Fixture::one) {
    std::fprintf(stderr, "writing a 1 GiB test file in %s ...\n", fx.root.c_str());
    files.push_back(fx.root / "long-take.wav");
    tamsel::bench::write_random_file(files[0], 1024 * kMiB, 1);
    make_quiet(files[0]);
  } else if (set == &Fixture::sixty) {
    std::fprintf(stderr, "writing 60 test files of 40 MiB in %s ...\n", fx.session.folder.c_str());
    for (unsigned i = 0; i < 60; ++i) {
      files.push_back(fx.session.folder / ("track-" + std::to_string(i) + ".wav"));
      tamsel::bench::write_random_file(files.back(), 40 * kMiB, 100 + i);
      make_quiet(files.back());
    }
  } else {
    std::fprintf(stderr, "writing 5,000 test files of 64 KiB in %s ...\n", fx.session.folder.c_str());
    fs::create_directories(fx.session.folder / "many");
    for (unsigned i = 0; i < 5000; ++i) {
      files.push_back(fx.session.folder / "many" / ("clip-" + std::to_string(i) + ".wav"));
      write_small_random_file(files.back(), 64 * 1024, 1000 + i);
      make_quiet(files.back());
    }
  }
  ::sync();  // written back before anything is measured on them
  return files;
}

// One command line per file list: `xargs -a <list> -0 -P<cores> -n<files per core> <command...>`, so
// that the files are split evenly over every core; a single file runs the command alone.
std::vector<std::string> split_over_cores(const std::vector<fs::path>& files, const std::string& list_name,
                                          std::vector<std::string> command) {
  if (files.size() == 1) {
    command.push_back(files[0].string());
    return command;
  }
  const fs::path list = g_fixture->root / list_name;
  {
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    for (const auto& f : files) out << f.string() << '\0';
  }
  const std::size_t per_core = (files.size() + g_fixture->cores - 1) / g_fixture->cores;
  std::vector<std::string> args{"xargs",       "-a",
                                list.string(), "-0",
                                "-P",          std::to_string(g_fixture->cores),
                                "-n",          std::to_string(per_core)};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::string shown(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a.find('/') != std::string::npos ? fs::path(a).filename().string() : a;
  }
  return out;
}

enum class Kind {
  Fingerprints,     // fingerprint_files without copies vs openssl dgst
  NewCopies,        // a take with copies into an empty store vs openssl dgst + cp + sync
  UnchangedCopies,  // a take of unchanged files with copies vs the same take without copies
  WholeTake,        // a whole take (with copies: of files the store holds) vs openssl dgst alone
};

struct Case {
  const char* name;
  Kind kind;
  std::vector<fs::path> Fixture::*files;
  double target;  // the largest acceptable ratio
  int iterations;
  bool copies = false;  // WholeTake: with copies kept, of files whose content the store holds
};

struct Result {
  Outcome outcome;
  std::string reference;  // the reference, as a command line
  double memory_mib = 0;  // the largest rise of resident memory around one of our runs
};
std::map<std::string, Result> g_results;

void BM_Compare(benchmark::State& state, Case c) {
  Fixture& fx = *g_fixture;
  const auto& files = files_of(fx, c.files);
  Session& session = fx.session;
  const fs::path objects = session.project.paths.objects_dir;
  const fs::path dest = fx.root / "cp-dest";
  Result result;

  std::function<double()> ours;
  std::function<double()> reference;
  const auto record = [&](bool copies) {
    auto take = tamsel::ops::record_take({fx.no_keyring, fx.ledgers}, session.project, *session.signer,
                                         {files, std::nullopt, copies, tamsel::core::EventType::SessionSave});
    if (!take.ok()) die(take.error().chain());
    session.project.entries.push_back(std::move(take->entry));
  };
  const auto measured = [&](const std::function<void()>& f) {
    double t = 0;
    result.memory_mib = std::max(result.memory_mib, memory_rise_mib([&] { t = seconds_of(f); }));
    return t;
  };

  switch (c.kind) {
    case Kind::Fingerprints: {
      const auto hash = split_over_cores(files, "hash-list", {"openssl", "dgst", "-sha256"});
      result.reference = shown(hash);
      ours = [&] {
        return measured([&] {
          auto r =
              tamsel::ops::fingerprint_files(files, {}, [](const std::string& w) { std::puts(w.c_str()); });
          if (!r.ok()) die(r.error().chain());
        });
      };
      reference = [&, hash] { return seconds_of([&] { run(hash); }); };
      break;
    }
    case Kind::NewCopies: {
      std::vector<fs::path> copies;
      for (const auto& f : files) copies.push_back(dest / f.filename());
      copies.push_back(dest);
      const auto hash = split_over_cores(files, "hash-list", {"openssl", "dgst", "-sha256"});
      const auto copy = split_over_cores(files, "copy-list", {"cp", "-t", dest.string()});
      const auto flush = split_over_cores(copies, "sync-list", {"sync"});
      result.reference = shown(hash) + "; " + shown(copy) + "; " + shown(flush);
      ours = [&] {
        fs::remove_all(objects);
        ::sync();
        return measured([&] { record(true); });
      };
      reference = [&, hash, copy, flush] {
        fresh_dir(dest);
        ::sync();
        return seconds_of([&] {
          run(hash);
          run(copy);
          run(flush);
        });
      };
      break;
    }
    case Kind::WholeTake: {
      const auto hash = split_over_cores(files, "hash-list", {"openssl", "dgst", "-sha256"});
      result.reference = shown(hash);
      if (c.copies) {
        record(true);  // the store holds every file's object from here on
        ::sync();
      }
      ours = [&] { return measured([&] { record(c.copies); }); };
      reference = [&, hash] { return seconds_of([&] { run(hash); }); };
      break;
    }
    case Kind::UnchangedCopies: {
      record(true);  // the store holds every file's object from here on
      ::sync();
      result.reference = "the same take without copies";
      ours = [&] { return measured([&] { record(true); }); };
      reference = [&] { return seconds_of([&] { record(false); }); };
      break;
    }
  }

  result.outcome = tamsel::bench::compare_paired(state, ours, reference);
  fs::remove_all(dest);
  g_results[c.name] = result;
}

const Case kCases[] = {
    {"1 x 1 GiB, fingerprint", Kind::Fingerprints, &Fixture::one, 1.10, 5},
    {"60 x 40 MiB, fingerprints", Kind::Fingerprints, &Fixture::sixty, 1.20, 5},
    {"5,000 x 64 KiB, fingerprints", Kind::Fingerprints, &Fixture::many, 1.50, 5},
    {"60 x 40 MiB, take with new copies", Kind::NewCopies, &Fixture::sixty, 1.10, 3},
    {"60 x 40 MiB, take of unchanged files with copies", Kind::UnchangedCopies, &Fixture::sixty, 1.10, 5},
    {"5,000 x 64 KiB, whole take without copies", Kind::WholeTake, &Fixture::many, 1.50, 5, false},
    {"5,000 x 64 KiB, whole take with copies, unchanged", Kind::WholeTake, &Fixture::many, 1.50, 5, true},
    {"5,000 x 64 KiB, take with new copies", Kind::NewCopies, &Fixture::many, 1.50, 3},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/tamsel-take-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  Fixture fixture;
  fixture.root = tmpl;
  cpu_set_t set;
  CPU_ZERO(&set);
  fixture.cores = sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;  // as nproc
  ::setenv("TAMSEL_HOME", (fixture.root / "home").c_str(), 1);
  g_fixture = &fixture;

  fixture.session = make_session(fixture.root / "session");

  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(c.name, BM_Compare, c)
        ->Iterations(c.iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nratios, ours / reference, median of paired runs (lower is faster); %u cores:\n",
              fixture.cores);
  for (const Case& c : kCases) {
    const auto it = g_results.find(c.name);
    if (it == g_results.end()) continue;
    const Result& r = it->second;
    std::printf("%-50s %7.0f ms vs %7.0f ms  %6.3fx  (target <= %.2fx: %s)  memory +%.1f MiB\n", c.name,
                r.outcome.ours_ms, r.outcome.reference_ms, r.outcome.ratio, c.target,
                r.outcome.ratio <= c.target ? "met" : "MISSED", r.memory_mib);
    std::printf("    reference: %s\n", r.reference.c_str());
  }

  fs::remove_all(fixture.root);
  return 0;
}
