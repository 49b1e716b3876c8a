// Building an evidence pack with copies of a take's two saved files (200 MiB each) against the
// command-line tools doing the same work, in one run on the same files:
//
//   ours:      the whole pack build (copies hashed while written and flushed to disk, ledger.json,
//              certificate.pdf, verify.txt, signature.json)
//   reference: a hashing tool over both files (`sha256sum`, or `openssl dgst -sha256`, which like us
//              uses the CPU's SHA instructions; or none, to show the copy alone), `cp` of both into an
//              empty folder, then `sync` of the two copies (with file names, so that it flushes those
//              files and not the whole machine's pending writes, which on a shared machine would time
//              other work). The hashing and the copying run one process per file, at the same time.
//
// Each iteration runs both sides on the same files, one after the other (the order alternating),
// each into an empty destination with no dirty pages left from the step before. The median ratios
// (ours / reference, lower is better) are printed after the benchmark table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "paired_runs.hpp"
#include "tamsel/core/canonical_json.hpp"
#include "tamsel/core/hash.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/evidence/evidence_pack.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamsel;
using bench::run_all;
using bench::seconds_of;

constexpr std::uint64_t kFileSize = 200 * bench::kMiB;

struct Fixture {
  fs::path root;
  fs::path objects;
  std::vector<fs::path> saved;  // the two saved copies in the content store
  core::WorkManifest manifest;
  std::vector<core::LedgerEntry> entries;
  std::optional<core::signing::SigningKey> key;
};

// Writes `size` random bytes to a temporary file, then moves it into the content store under its
// SHA-256; returns the digest.
core::hash::FileDigest write_saved_copy(const fs::path& objects, std::uint64_t size, unsigned seed,
                                        fs::path& saved) {
  const fs::path tmp = objects / ".tmp-bench";
  bench::write_random_file(tmp, size, seed);
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  auto digest = core::hash::hash_stream(fd, -1).digest;
  ::close(fd);
  saved = objects / digest.sha256;
  fs::rename(tmp, saved);
  return digest;
}

void make_fixture(Fixture& f) {
  f.objects = f.root / "history" / "objects";
  fs::create_directories(f.objects);
  auto generated = core::signing::generate_key();
  f.key.emplace(std::move(core::signing::key_from_secret(generated.secret_key.view())).value());

  core::Contributor who;
  who.contributor_id = "5f0c6a3e-2b7d-4c1e-9a8f-0d3e4b5c6a7d";
  who.display_name = "Bench";
  who.public_key = generated.public_key;
  who.key_created_at = "2026-01-02T10:00:00+01:00";
  f.manifest.schema_version = "0.2";
  f.manifest.work_id = "8e1d2c3b-4a5f-4e6d-8c7b-9a0f1e2d3c4b";
  f.manifest.title = "Bench Session";
  f.manifest.created_at = "2026-01-02T10:00:00+01:00";
  f.manifest.contributors.push_back(who);

  core::LedgerEntry take;
  take.entry_id = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  take.contributor_id = who.contributor_id;
  take.timestamp_local = "2026-03-05T14:07:00+01:00";
  take.event_type = core::EventType::ManualCheckpoint;
  take.daw_context = core::DawContext{std::string("Reaper"), "linux"};
  const std::pair<core::ContentType, const char*> files[] = {
      {core::ContentType::DawSession, "Song.rpp"}, {core::ContentType::AudioBounce, "Audio/mix.wav"}};
  unsigned seed = 1;
  for (const auto& [type, path] : files) {
    fs::path saved;
    const auto digest = write_saved_copy(f.objects, kFileSize, seed++, saved);
    f.saved.push_back(saved);
    core::ContentReference ref;
    ref.ref_id = "00000000-0000-4000-8000-00000000000" + std::to_string(seed);
    ref.content_type = type;
    ref.sha256_hash = digest.sha256;
    ref.byte_size = digest.byte_size;
    ref.storage.location = "blob_store";
    ref.storage.local_path = path;
    take.content_refs.push_back(ref);
  }
  take.entry_hash = core::signing::sha256_hex(core::canonical_json::entry_signing_text(take));
  take.signature = core::signing::sign_hash(*f.key, take.entry_hash);
  f.manifest.current_head_hash = take.entry_hash;
  f.manifest.current_sequence = 1;
  f.entries.push_back(take);
}

Fixture* g_fixture = nullptr;

// One comparison: the reference's hashing tool (none: the copy alone) and the largest acceptable
// ratio (none: shown only).
struct Case {
  const char* name;
  const char* hash_tool;
  std::optional<double> target;
};

std::map<std::string, bench::Outcome> g_outcomes;

void BM_PackWithCopies(benchmark::State& state, Case c) {
  Fixture& f = *g_fixture;
  const fs::path ours_dest = f.root / "packs";
  const fs::path ref_dest = f.root / "cp-dest";
  // Each file is hashed, and copied, by a process of its own, all at once: the most the tools can
  // do with the machine's cores. Then one `sync` of both copies.
  std::vector<std::vector<std::string>> hash, copy;
  std::vector<std::string> flush{"sync"};  // with file names: flushes exactly those files
  for (const auto& s : f.saved) {
    if (c.hash_tool != nullptr && std::string(c.hash_tool) == "openssl") {
      hash.push_back({"openssl", "dgst", "-sha256", s.string()});
    } else if (c.hash_tool != nullptr) {
      hash.push_back({c.hash_tool, s.string()});
    }
    copy.push_back({"cp", s.string(), ref_dest.string() + "/"});
    flush.push_back((ref_dest / s.filename()).string());
  }

  auto reference = [&] {
    fs::remove_all(ref_dest);
    fs::create_directories(ref_dest);
    ::sync();
    return seconds_of([&] {
      if (!hash.empty()) run_all(hash);
      run_all(copy);
      run_all({flush});
    });
  };
  auto ours = [&] {
    fs::remove_all(ours_dest);
    fs::create_directories(ours_dest);
    ::sync();
    const evidence::PackSource source{f.manifest, f.entries, f.objects};
    const evidence::PackOptions options{f.entries[0].entry_id, true, true, true};
    return seconds_of([&] {
      auto pack =
          evidence::build_pack(source, f.manifest.contributors[0].contributor_id, *f.key, options, ours_dest);
      if (!pack.ok()) {
        std::fprintf(stderr, "%s\n", pack.error().chain().c_str());
        std::exit(1);
      }
    });
  };

  const bench::Outcome o = bench::compare_paired(state, ours, reference);
  fs::remove_all(ours_dest);
  fs::remove_all(ref_dest);
  g_outcomes[c.name] = o;
}

const Case kCases[] = {
    {"pack with 2 x 200 MiB copies vs sha256sum + cp + sync", "sha256sum", 1.3},
    // coreutils' sha256sum does not use the CPU's SHA instructions; OpenSSL does, as we do.
    {"pack with 2 x 200 MiB copies vs openssl dgst + cp + sync", "openssl", 1.3},
    {"pack with 2 x 200 MiB copies vs cp + sync (no hashing)", nullptr, std::nullopt},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/tamsel-pack-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  Fixture fixture;
  fixture.root = tmpl;
  std::fprintf(stderr, "generating two saved copies of 200 MiB in %s ...\n", tmpl);
  make_fixture(fixture);
  g_fixture = &fixture;

  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(c.name, BM_PackWithCopies, c)
        ->Iterations(7)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nratios, ours / reference, median of 7 paired runs (lower is faster):\n");
  for (const Case& c : kCases) {
    const auto it = g_outcomes.find(c.name);
    if (it == g_outcomes.end()) continue;
    const bench::Outcome& o = it->second;
    std::printf("%-58s %6.0f ms vs %6.0f ms  %6.3fx", c.name, o.ours_ms, o.reference_ms, o.ratio);
    if (c.target) std::printf("  (target <= %.2fx: %s)", *c.target, o.ratio <= *c.target ? "met" : "MISSED");
    std::printf("\n");
  }
  fs::remove_all(fixture.root);
  return 0;
}
