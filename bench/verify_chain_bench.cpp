// Chain verification on every core against the same checks on one core and in one process per core,
// in one run on the same generated ledger of 100,000 signed entries (two contributors, a key
// rotation half way):
//
//   BM_VerifyChain/0       verify::verify_chain on every core this process may use
//   BM_VerifyChain/1       the same on one core
//   BM_ProcessPerCore      the same costly checks (entry hash and signature of every entry, with the
//                          library's reused verification context) split over one forked process per
//                          core: what a user could get by running a checker per slice of the ledger
//   BM_ReusedContext       libcrypto's Ed25519 check of every signature on one core, each key's
//                          context set up once and reused, as `openssl speed ed25519` measures it:
//                          the floor per signature on one core
//   BM_ChainVsOpenssl      BM_VerifyChain/0 in paired runs against the reference: libcrypto's Ed25519
//                          check of every signature on every core, one thread per core, each with its
//                          own reused contexts
//   BM_EntryHash           the entry hash (canonical form + SHA-256) of every entry on one core
//   BM_ReadLine            reading every entry's ledger line on one core
//   BM_HistoryCheckVsOpenssl  the history check of a session holding the same ledger (ops::check_history:
//                          the ledger file read and verified in chunks, the outcome recorded) in paired
//                          runs against the same all-core reference
//   BM_WholeOpeningCheck   the same check with the whole session opened into memory first
//
// After the table: entries per second of each, the speed-up on every core over one core (target: at
// least 8 on 16 cores), the chain check against the process per core, and the parallel limit of
// the signature checks alone (the reused-context rate times the cores), and the chain check's and the
// history check's rates against the all-core reference (target: at least 0.9).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "openssl_verify.hpp"
#include "paired_runs.hpp"
#include "tamsel/core/base64.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/parallel.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/verify.hpp"
#include "tamsel/ops/session/history_check.hpp"

namespace {

using namespace tamsel::core;

constexpr std::size_t kEntries = 100'000;

struct Ledger {
  std::vector<Contributor> contributors;
  std::vector<LedgerEntry> entries;
};

Ledger make_ledger() {
  Ledger l;
  std::map<std::string, signing::SigningKey> keys;
  for (const char* id : {"9b0c1d52-8f1e-4c55-a0d9-2f7c0c9e6a11", "1e6f7a30-52b4-4f0e-9a43-6c1d2b8e7f90"}) {
    auto generated = signing::generate_key();
    l.contributors.push_back(Contributor{id, "Ada Q.", generated.public_key, "2026-01-01T10:00:00+01:00"});
    keys.emplace(id, signing::key_from_secret(generated.secret_key.view()).value());
  }
  l.entries.reserve(kEntries);
  std::string signer = l.contributors[0].contributor_id;
  for (std::size_t i = 0; i < kEntries; ++i) {
    LedgerEntry e;
    e.entry_id = fmt::format("00000000-0000-4000-8000-{:012}", i);
    e.contributor_id = signer;
    e.causal_position = i;
    if (i > 0) e.parent_entry_hashes = {l.entries.back().entry_hash};
    e.timestamp_local = fmt::format("2026-03-{:02}T{:02}:{:02}:{:02}+01:00", 1 + i / 86400 % 28,
                                    i / 3600 % 24, i / 60 % 60, i % 60);
    e.event_type = EventType::SessionSave;
    e.daw_context = DawContext{std::string("Reaper"), "linux"};
    for (int r = 0; r < 2; ++r) {
      ContentReference ref;
      ref.ref_id = fmt::format("ref-{}-{}", i, r);
      ref.content_type = r == 0 ? ContentType::DawSession : ContentType::AudioBounce;
      ref.sha256_hash = signing::sha256_hex(ref.ref_id);
      ref.byte_size = 1'000'000 + i * 7 + r;
      ref.storage = ContentStorage{"blob_store", r == 0 ? "Night Drive.rpp" : "Bounces/mix.wav", false};
      e.content_refs.push_back(std::move(ref));
    }
    e.notes = "Autosaved take";
    if (i == kEntries / 2) {
      e.event_type = EventType::KeyRotation;
      e.key_rotation = KeyRotation{l.contributors[1].contributor_id};
    }
    e.entry_hash = signing::entry_hash(e).value();
    if (e.key_rotation) signer = e.key_rotation->new_contributor_id;
    l.entries.push_back(std::move(e));
  }
  // The signatures do not enter the hashes: they are made on every core.
  parallel::for_each_chunk(kEntries, 0, 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      LedgerEntry& e = l.entries[i];
      e.signature = signing::sign_hash(keys.at(e.contributor_id), e.entry_hash);
    }
  });
  return l;
}

const Ledger& ledger() {
  static const Ledger l = make_ledger();
  return l;
}

unsigned cores() {
  return parallel::available_threads();
}

void BM_VerifyChain(benchmark::State& state) {
  const Ledger& l = ledger();
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const ChainReport report = verify::verify_chain(l.contributors, l.entries, threads);
    if (report.issue || report.entries_verified != kEntries) state.SkipWithError("the ledger did not verify");
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

// The costly checks of one slice of the ledger, as one process per core runs them.
bool check_slice(const Ledger& l, std::size_t begin, std::size_t end) {
  std::map<std::string, signing::VerifyingKey> keys;
  for (const auto& c : l.contributors)
    keys.emplace(c.contributor_id, signing::verifying_key(c.public_key).value());
  for (std::size_t i = begin; i < end; ++i) {
    const LedgerEntry& e = l.entries[i];
    if (signing::entry_hash(e).value() != e.entry_hash) return false;
    if (!signing::verify_hash(keys.at(e.contributor_id), e.entry_hash, e.signature)) return false;
  }
  return true;
}

void BM_ProcessPerCore(benchmark::State& state) {
  const Ledger& l = ledger();
  const unsigned n = cores();
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (unsigned k = 0; k < n; ++k) {
      const pid_t pid = ::fork();
      if (pid == 0) _exit(check_slice(l, kEntries * k / n, kEntries * (k + 1) / n) ? 0 : 1);
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("a slice did not verify");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// `openssl speed ed25519` style: one context per key, set up once, every signature checked with it.
void BM_ReusedContext(benchmark::State& state) {
  const Ledger& l = ledger();
  std::map<std::string,
           std::pair<std::unique_ptr<EVP_PKEY, PkeyFree>, std::unique_ptr<EVP_MD_CTX, MdCtxFree>>>
      contexts;
  for (const auto& c : l.contributors) {
    const auto raw = base64::decode(c.public_key).value();
    auto& [key, ctx] = contexts[c.contributor_id];
    key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    ctx.reset(EVP_MD_CTX_new());
    EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
  }
  std::vector<std::vector<std::uint8_t>> signatures;
  std::vector<EVP_MD_CTX*> context_of;
  for (const auto& e : l.entries) {
    signatures.push_back(base64::decode(e.signature).value());
    context_of.push_back(contexts.at(e.contributor_id).second.get());
  }
  for (auto _ : state) {
    std::size_t good = 0;
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
      const std::string& msg = l.entries[i].entry_hash;
      good += EVP_DigestVerify(context_of[i], signatures[i].data(), signatures[i].size(),
                               reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
    }
    if (good != kEntries) state.SkipWithError("a signature did not verify");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

// The chain check on every core against the reference, OpenSSL's Ed25519 check of every signature on
// every core (one thread per core with its own reused contexts), in paired runs.
std::optional<tamsel::bench::Outcome> g_against_openssl;

// The reference's work: every entry's signature over its hash, with the index of its key.
struct ReferenceWork {
  std::vector<std::array<std::uint8_t, 32>> keys;
  std::vector<tamsel::bench::SignedMessage> messages;

  [[nodiscard]] double seconds() const {
    return tamsel::bench::openssl_verify_seconds(keys, messages, cores());
  }
};

const ReferenceWork& reference_work() {
  static const ReferenceWork work = [] {
    const Ledger& l = ledger();
    ReferenceWork w;
    std::map<std::string, std::size_t> key_of;
    for (const auto& c : l.contributors) {
      const auto raw = base64::decode(c.public_key).value();
      std::array<std::uint8_t, 32> k{};
      std::copy(raw.begin(), raw.end(), k.begin());
      key_of[c.contributor_id] = w.keys.size();
      w.keys.push_back(k);
    }
    w.messages.reserve(l.entries.size());
    for (const auto& e : l.entries) {
      tamsel::bench::SignedMessage m;
      m.key = key_of.at(e.contributor_id);
      m.message = e.entry_hash;
      const auto sig = base64::decode(e.signature).value();
      std::copy(sig.begin(), sig.end(), m.signature.begin());
      w.messages.push_back(std::move(m));
    }
    return w;
  }();
  return work;
}

void BM_ChainVsOpenssl(benchmark::State& state) {
  const Ledger& l = ledger();
  const ReferenceWork& reference = reference_work();
  g_against_openssl = tamsel::bench::compare_paired(
      state,
      [&] {
        return tamsel::bench::seconds_of([&] {
          const ChainReport report = verify::verify_chain(l.contributors, l.entries);
          if (report.issue || report.entries_verified != kEntries)
            state.SkipWithError("the ledger did not verify");
        });
      },
      [&] { return reference.seconds(); });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

// The ledger written as a session's history in a store of its own (TAMSEL_HOME set to it); the
// session folder.
std::filesystem::path session_of_the_ledger() {
  namespace fs = std::filesystem;
  static const fs::path folder = [] {
    const fs::path home = fs::temp_directory_path() / fmt::format("tamsel-bench-verify-{}", ::getpid());
    const fs::path f = home / "music" / "Night Drive";
    fs::create_directories(f);
    ::setenv("TAMSEL_HOME", home.c_str(), 1);
    const std::string work_id = "00000000-0000-4000-8000-000000000000";
    const Ledger& l = ledger();
    auto paths = store::project_paths(f, work_id).value();
    fs::create_directories(paths.objects_dir);
    WorkManifest m;
    m.schema_version = "0.2";
    m.work_id = work_id;
    m.created_at = "2026-01-01T10:00:00+01:00";
    m.contributors = l.contributors;
    m.current_sequence = kEntries;
    m.current_head_hash = l.entries.back().entry_hash;
    std::string text;
    for (const auto& e : l.entries) text += e.serialize() + "\n";
    if (!pointer::write_pointer(f / ".tamsel", work_id).ok() ||
        !store::write_manifest(paths.manifest_path, m).ok() ||
        !ProjectConfig::default_config().write_file(paths.config_path).ok() ||
        !fsutil::replace_file(paths.ledger_path, text).ok()) {
      std::fprintf(stderr, "cannot write the session's store\n");
      std::exit(1);
    }
    std::atexit([] {
      fs::remove_all(fs::temp_directory_path() / fmt::format("tamsel-bench-verify-{}", ::getpid()));
    });
    return f;
  }();
  return folder;
}

// The history check of a session (what opening its page and the sweep run): from the ledger file,
// read and verified in chunks, to the outcome recorded; in paired runs against the same reference.
std::optional<tamsel::bench::Outcome> g_history_against_openssl;

void BM_HistoryCheckVsOpenssl(benchmark::State& state) {
  const auto folder = session_of_the_ledger();
  const ReferenceWork& reference = reference_work();
  g_history_against_openssl = tamsel::bench::compare_paired(
      state,
      [&] {
        return tamsel::bench::seconds_of([&] {
          auto report = tamsel::ops::check_history(folder);
          if (!report.ok() || report->issue || report->entries_verified != kEntries)
            state.SkipWithError("the session's history did not verify");
        });
      },
      [&] { return reference.seconds(); });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

// The same check made as the whole session is opened into memory first, then verified: what the
// history check did before it read its ledger in chunks.
void BM_WholeOpeningCheck(benchmark::State& state) {
  const auto folder = session_of_the_ledger();
  for (auto _ : state) {
    auto project = store::open_project(folder);
    if (!project.ok()) state.SkipWithError("the session did not open");
    const ChainReport report = verify::verify_chain(project->manifest.contributors, project->entries);
    if (report.issue || report.entries_verified != kEntries) state.SkipWithError("the ledger did not verify");
    tamsel::ops::record_verification(project->config, project->paths, report);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

void BM_EntryHash(benchmark::State& state) {
  const Ledger& l = ledger();
  for (auto _ : state) {
    for (const auto& e : l.entries) benchmark::DoNotOptimize(signing::entry_hash(e));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

BENCHMARK(BM_VerifyChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProcessPerCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReusedContext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Reading the ledger lines of every entry on one core.
void BM_ReadLine(benchmark::State& state) {
  const Ledger& l = ledger();
  std::vector<std::string> lines;
  lines.reserve(l.entries.size());
  for (const auto& e : l.entries) lines.push_back(e.serialize());
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto e = LedgerEntry::deserialize(line);
      if (!e.ok()) state.SkipWithError("a line did not read");
      benchmark::DoNotOptimize(e);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ChainVsOpenssl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_EntryHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HistoryCheckVsOpenssl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_WholeOpeningCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps every run's time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      const auto& name = r.run_name;
      seconds[name.function_name + (name.args.empty() ? "" : "/" + name.args)] =
          r.GetAdjustedRealTime() / 1e3;
    }
  }
  std::map<std::string, double> seconds;  // per iteration
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::fprintf(stderr, "signing a ledger of %zu entries...\n", kEntries);
  (void)ledger();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& s = reporter.seconds;
  auto has = [&](const char* name) { return s.count(name) != 0 && s.at(name) > 0; };
  auto rate = [&](const char* name) { return has(name) ? kEntries / s.at(name) : 0.0; };
  const unsigned n = cores();
  std::printf("\nentries per second (%u cores):\n", n);
  std::printf("  verify_chain, every core          %10.0f\n", rate("BM_VerifyChain/0"));
  std::printf("  verify_chain, one core            %10.0f\n", rate("BM_VerifyChain/1"));
  std::printf("  same checks, one process per core %10.0f\n", rate("BM_ProcessPerCore"));
  std::printf("  reused-context Ed25519, one core  %10.0f  (parallel limit %.0f)\n", rate("BM_ReusedContext"),
              rate("BM_ReusedContext") * n);
  std::printf("  entry hash, one core              %10.0f\n", rate("BM_EntryHash"));
  std::printf("  ledger line read, one core        %10.0f\n", rate("BM_ReadLine"));
  if (g_against_openssl) {
    const auto& o = *g_against_openssl;
    const double ratio = 1.0 / o.ratio;
    std::printf(
        "chain check on every core vs OpenSSL's Ed25519 verify on every core (%u threads, reused contexts),\n"
        "  paired runs: %.0f ms vs %.0f ms (medians; %.0f vs %.0f entries per second); rate ratio %.2f "
        "(target at least 0.9): %s\n",
        n, o.ours_ms, o.reference_ms, kEntries / (o.ours_ms / 1e3), kEntries / (o.reference_ms / 1e3), ratio,
        ratio >= 0.9 ? "met" : "MISSED");
  }
  if (g_history_against_openssl) {
    const auto& o = *g_history_against_openssl;
    const double ratio = 1.0 / o.ratio;
    std::printf(
        "history check of the session (ledger read and verified in chunks) vs the same reference,\n"
        "  paired runs: %.0f ms vs %.0f ms (medians); rate ratio %.2f (target at least 0.9): %s\n",
        o.ours_ms, o.reference_ms, ratio, ratio >= 0.9 ? "met" : "MISSED");
    if (has("BM_WholeOpeningCheck")) {
      std::printf("history check in chunks / the same check on the whole session opened first: %.2f (time)\n",
                  o.ours_ms / 1e3 / s.at("BM_WholeOpeningCheck"));
    }
  }
  if (has("BM_VerifyChain/0") && has("BM_VerifyChain/1")) {
    const double speedup = s.at("BM_VerifyChain/1") / s.at("BM_VerifyChain/0");
    std::printf("every core / one core: %.2fx faster (target at least 8 on 16 cores): %s\n", speedup,
                speedup >= 8 ? "ok" : "SHORT");
  }
  if (has("BM_VerifyChain/0") && has("BM_ProcessPerCore")) {
    std::printf("chain check / one process per core: %.2f (time, lower is better)\n",
                s.at("BM_VerifyChain/0") / s.at("BM_ProcessPerCore"));
  }
  if (has("BM_VerifyChain/1") && has("BM_ReusedContext") && has("BM_EntryHash")) {
    std::printf("one core: chain check / (reused-context signatures + entry hashes): %.2f\n",
                s.at("BM_VerifyChain/1") / (s.at("BM_ReusedContext") + s.at("BM_EntryHash")));
  }
  return 0;
}
