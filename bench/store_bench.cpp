// The ledger's costs against plain file work on the same ledger, in one run:
//
//   appends per second into ledgers of 1,000 and 100,000 entries (each append re-reads and parses
//   the whole ledger under the lock, hashes, signs, writes one flushed line and the manifest),
//   next to a plain parse of the same ledger (store::read_ledger) and a plain read of its bytes;
//   open_project + verify_chain on the 100,000-entry ledger next to the same plain read and parse.
//
// Ratios (ours / reference, lower is better) are printed after the benchmark table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "signed_ledger.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/core/verify.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamsel::core;

struct Project {
  fs::path folder;
  ProjectPaths paths;
  WorkManifest manifest;
  std::string contributor_id;
  std::optional<signing::SigningKey> key;
};

std::map<int, Project>* g_projects = nullptr;

void die(const char* what) {
  std::fprintf(stderr, "store_bench: %s\n", what);
  std::exit(1);
}

// A project whose ledger holds `n` signed take entries, written in one go.
Project make_project(const fs::path& sessions, int n) {
  Project p;
  p.folder = sessions / ("ledger-" + std::to_string(n));
  fs::create_directories(p.folder);
  const std::string work_id = uuid::new_v4();
  p.paths = store::project_paths(p.folder, work_id).value();
  fs::create_directories(p.paths.history_dir);
  auto generated = signing::generate_key();
  auto key = signing::key_from_secret(generated.secret_key.view());
  if (!key.ok()) die("key");
  p.key.emplace(std::move(*key));
  p.contributor_id = uuid::new_v4();
  const std::string now = timestamp::now_rfc3339();
  p.manifest = WorkManifest{
      "0.2",
      work_id,
      "Bench",
      now,
      {Contributor{p.contributor_id, "Bench", generated.public_key, now, std::nullopt, std::nullopt}},
      std::nullopt,
      0};

  tamsel::bench::write_signed_ledger(p.paths, p.manifest, p.contributor_id, *p.key, n);
  if (!ProjectConfig::default_config().write_file(p.paths.config_path).ok()) die("config");
  if (!pointer::write_pointer(p.paths.pointer_path, work_id).ok()) die("pointer");
  return p;
}

Project& project(const benchmark::State& state) {
  return g_projects->at(static_cast<int>(state.range(0)));
}

// Reference: the ledger's bytes read into memory with read(2), nothing else.
void BM_ReadLedgerBytes(benchmark::State& state) {
  auto& p = project(state);
  for (auto _ : state) {
    const UniqueFd fd(::open(p.paths.ledger_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) die("open ledger");
    std::string bytes(static_cast<std::size_t>(fs::file_size(p.paths.ledger_path)), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n <= 0) die("read ledger");
      done += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(bytes.data());
  }
}

// Reference: the ledger read and parsed into its entries.
void BM_ParseLedger(benchmark::State& state) {
  auto& p = project(state);
  for (auto _ : state) {
    auto read = store::read_ledger(p.paths.ledger_path);
    if (!read.ok()) die("parse");
    benchmark::DoNotOptimize(read->entries.data());
  }
}

void BM_AppendEntry(benchmark::State& state) {
  auto& p = project(state);
  for (auto _ : state) {
    EntryDraft draft;
    draft.event_type = EventType::SessionSave;
    draft.daw_context = DawContext{"Reaper", "linux"};
    auto e = entry_builder::append_entry(p.paths, p.manifest, p.contributor_id, *p.key, std::move(draft));
    if (!e.ok()) die(e.error().chain().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OpenAndVerify(benchmark::State& state) {
  auto& p = project(state);
  for (auto _ : state) {
    auto opened = store::open_project(p.folder);
    if (!opened.ok()) die("open");
    auto report = verify::verify_chain(opened->manifest.contributors, opened->entries);
    if (report.issue) die("verify");
    benchmark::DoNotOptimize(report.entries_verified);
  }
}

BENCHMARK(BM_ReadLedgerBytes)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseLedger)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendEntry)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAndVerify)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
  char tmpl[] = "/tmp/tamsel-store-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  setenv("TAMSEL_HOME", (root / "store").c_str(), 1);
  std::fprintf(stderr, "generating ledgers of 1,000 and 100,000 signed entries in %s ...\n", tmpl);
  std::map<int, Project> projects;
  projects.emplace(1000, make_project(root / "sessions", 1000));
  projects.emplace(100000, make_project(root / "sessions", 100000));
  g_projects = &projects;

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto ratio = [&](const char* name, const std::string& ours, const std::string& ref) {
    if (reporter.times.count(ours) && reporter.times.count(ref) && reporter.times[ref] > 0) {
      std::printf("%-58s %6.2fx\n", name, reporter.times[ours] / reporter.times[ref]);
    }
  };
  std::printf("\nratios (ours / reference, same run):\n");
  ratio("append into 1,000 entries / parse of that ledger", "BM_AppendEntry/1000/real_time",
        "BM_ParseLedger/1000/real_time");
  ratio("append into 100,000 entries / parse of that ledger", "BM_AppendEntry/100000/real_time",
        "BM_ParseLedger/100000/real_time");
  ratio("parse of 100,000 entries / plain read of its bytes", "BM_ParseLedger/100000/real_time",
        "BM_ReadLedgerBytes/100000/real_time");
  ratio("open_project + verify_chain (100,000) / plain read",
        "BM_OpenAndVerify/100000/iterations:2/real_time", "BM_ReadLedgerBytes/100000/real_time");
  ratio("open_project + verify_chain (100,000) / parse", "BM_OpenAndVerify/100000/iterations:2/real_time",
        "BM_ParseLedger/100000/real_time");
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
