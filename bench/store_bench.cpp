// The ledger append against the size of the history, in one long-lived process as the watcher and the
// application are, with `cat` of the same ledger file as the reference, in one run:
//
//   - ledgers of 1,000, 100,000 and 1,000,000 signed take entries are written;
//   - the process's first append to each (which makes the chain check of the whole ledger: links,
//     signers, hashes and signatures, on every core) is timed once;
//   - at 100,000 and 1,000,000 entries, that whole-ledger check is timed again a few times (the
//     ledger's stamps moved first, as another writer's append moves them), each time paired with
//     the reference: OpenSSL verifying the same number of Ed25519 signatures (the ledger's own) on
//     every core, a pool of one thread per core each with its own EVP context set up once and reused
//     (`openssl speed -multi $(nproc) ed25519` style);
//   - then appends to the three ledgers are timed in turns, round after round, so that noise on the
//     machine falls on all of them alike; each append holds the lock, reads the ledger's end, checks
//     it, signs, writes one flushed line and the manifest;
//   - `cat` of each ledger file to /dev/null, timed the same number of rounds, as a process;
//   - open_project + verify_chain of the 100,000-entry ledger next to `cat` of it.
//
// Printed: the medians, the ratio of an append at 1,000,000 entries to one at 1,000 (target: at most
// 2), each against `cat` of its ledger, and the first append against the OpenSSL reference.
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "paired_runs.hpp"
#include "signed_ledger.hpp"
#include "tamsel/core/base64.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/parallel.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/uuid.hpp"
#include "tamsel/core/verify.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamsel::core;
using tamsel::bench::median;
using tamsel::bench::seconds_of;

struct Project {
  fs::path folder;
  ProjectPaths paths;
  WorkManifest manifest;
  std::string contributor_id;
  std::optional<signing::SigningKey> key;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

EntryDraft take_draft(std::uint64_t i) {
  EntryDraft draft;
  draft.event_type = EventType::SessionSave;
  draft.daw_context = DawContext{"Reaper", "linux"};
  for (int r = 0; r < 2; ++r) {
    draft.content_refs.push_back(ContentReference{
        uuid::new_v4(), r == 0 ? ContentType::DawSession : ContentType::AudioBounce,
        signing::sha256_hex(fmt::format("{}-{}", i, r)), std::nullopt, 40'000'000 + i,
        ContentStorage{"local_only", r == 0 ? "Night Drive.rpp" : "Bounces/mix.wav", false}});
  }
  return draft;
}

// A project whose ledger holds `n` signed take entries.
Project make_project(const fs::path& sessions, std::uint64_t n) {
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

double append_once(Project& p, std::uint64_t i) {
  return seconds_of([&] {
    auto e = entry_builder::append_entry(p.paths, p.manifest, p.contributor_id, *p.key, take_draft(i));
    if (!e.ok()) die(e.error().chain());
  });
}

// What the reference verifies: each entry's hash text and its decoded signature, under one key.
struct Signatures {
  std::string public_key;
  std::vector<std::array<unsigned char, 64>> hashes;
  std::vector<std::array<unsigned char, 64>> signatures;
};

Signatures signatures_of(const Project& p) {
  Signatures out;
  out.public_key = p.manifest.contributors[0].public_key;
  const UniqueFd fd(::open(p.paths.ledger_path.c_str(), O_RDONLY | O_CLOEXEC));
  auto scan = store::scan_ledger(fd.get(), p.paths.ledger_path, [&](std::vector<LedgerEntry>& piece) {
    for (const auto& e : piece) {
      std::array<unsigned char, 64> h{}, sig{};
      std::copy(e.entry_hash.begin(), e.entry_hash.end(), h.begin());
      const auto raw = base64::decode(e.signature).value();
      std::copy(raw.begin(), raw.end(), sig.begin());
      out.hashes.push_back(h);
      out.signatures.push_back(sig);
    }
  });
  if (!scan.ok()) die(scan.error().fmt());
  return out;
}

// OpenSSL checks every signature on every core: one thread per core, each with its own key and
// context set up once and reused, taking blocks of signatures in turn.
double openssl_verify_all(const Signatures& s) {
  const auto raw_key = base64::decode(s.public_key).value();
  const unsigned threads = parallel::available_threads();
  constexpr std::size_t kBlock = 1024;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> good{0};
  const double seconds = seconds_of([&] {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        EVP_PKEY* key =
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_key.data(), raw_key.size());
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key);
        std::size_t mine = 0;
        for (std::size_t from = next.fetch_add(kBlock); from < s.hashes.size();
             from = next.fetch_add(kBlock)) {
          for (std::size_t i = from; i < std::min(s.hashes.size(), from + kBlock); ++i) {
            mine += EVP_DigestVerify(ctx, s.signatures[i].data(), 64, s.hashes[i].data(), 64) == 1;
          }
        }
        good += mine;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
      });
    }
    for (auto& t : pool) t.join();
  });
  if (good != s.hashes.size()) die("a signature did not verify with OpenSSL");
  return seconds;
}

// Moves the ledger's modification time, as another writer's append would: the next append checks
// the whole ledger again, as a process's first append does.
void touch_ledger(const Project& p) {
  const UniqueFd fd(::open(p.paths.ledger_path.c_str(), O_RDONLY | O_CLOEXEC));
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (!fd.valid() || ::futimens(fd.get(), times) != 0) die("touch");
}

double cat_once(const Project& p) {
  return seconds_of([&] { tamsel::bench::run({"cat", p.paths.ledger_path.string()}); });
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 40;
  if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
  char tmpl[] = "/tmp/tamsel-store-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  setenv("TAMSEL_HOME", (root / "store").c_str(), 1);
  const std::vector<std::uint64_t> sizes = {1'000, 100'000, 1'000'000};
  std::map<std::uint64_t, Project> projects;
  for (const auto n : sizes) {
    std::fprintf(stderr, "writing a ledger of %s signed entries in %s ...\n", fmt::format("{}", n).c_str(),
                 tmpl);
    projects.emplace(n, make_project(root / "sessions", n));
  }

  std::map<std::uint64_t, double> first;
  for (const auto n : sizes) first[n] = append_once(projects.at(n), n);

  // The whole-ledger check again, paired with the OpenSSL reference on the same signatures.
  const std::vector<std::uint64_t> checked_sizes = {100'000, 1'000'000};
  constexpr int kWholeChecks = 3;
  std::map<std::uint64_t, std::vector<double>> whole, reference;
  std::uint64_t extra = 0;
  for (const auto n : checked_sizes) {
    const Signatures sigs = signatures_of(projects.at(n));
    whole[n].push_back(first[n]);
    reference[n].push_back(openssl_verify_all(sigs));
    for (int r = 1; r < kWholeChecks; ++r) {
      touch_ledger(projects.at(n));
      whole[n].push_back(append_once(projects.at(n), n + 1000 + ++extra));
      reference[n].push_back(openssl_verify_all(sigs));
    }
  }

  std::map<std::uint64_t, std::vector<double>> appends, cats;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const auto n = sizes[(k + static_cast<std::size_t>(r)) % sizes.size()];
      appends[n].push_back(append_once(projects.at(n), n + 1 + static_cast<std::uint64_t>(r)));
      cats[n].push_back(cat_once(projects.at(n)));
    }
  }

  std::vector<double> verify_s, verify_cat_s;
  for (int r = 0; r < 3; ++r) {
    verify_cat_s.push_back(cat_once(projects.at(100'000)));
    verify_s.push_back(seconds_of([&] {
      auto opened = store::open_project(projects.at(100'000).folder);
      if (!opened.ok()) die(opened.error().chain());
      auto report = verify::verify_chain(opened->manifest.contributors, opened->entries);
      if (report.issue) die(report.issue->fmt());
    }));
  }

  std::printf("%-12s %14s %14s %14s %12s\n", "entries", "first append", "append (med)", "cat (med)",
              "append/cat");
  for (const auto n : sizes) {
    const double a = median(appends[n]), c = median(cats[n]);
    std::printf("%-12s %11.2f ms %11.3f ms %11.3f ms %12.3f\n", fmt::format("{}", n).c_str(), first[n] * 1e3,
                a * 1e3, c * 1e3, a / c);
  }
  const double big = median(appends[1'000'000]), small = median(appends[1'000]);
  std::printf(
      "\nappend at 1,000,000 entries / append at 1,000 (same process, after its first): %.2f (target at "
      "most 2): %s\n",
      big / small, big / small <= 2 ? "ok" : "TOO SLOW");
  std::printf(
      "open_project + verify_chain (100,000 entries) / cat of that ledger: %.2f (%.0f ms / %.1f ms)\n",
      median(verify_s) / median(verify_cat_s), median(verify_s) * 1e3, median(verify_cat_s) * 1e3);
  std::printf(
      "\nfirst append (whole-chain check: read, links, signers, hashes, signatures; %u cores) against "
      "OpenSSL "
      "verifying as many Ed25519 signatures on every core (reused contexts), medians of %d:\n",
      parallel::available_threads(), kWholeChecks);
  for (const auto n : checked_sizes) {
    const double a = median(whole[n]), r = median(reference[n]);
    std::printf("  %9s entries: first append %8.0f ms, OpenSSL %8.0f ms, ratio %.2f\n",
                fmt::format("{}", n).c_str(), a * 1e3, r * 1e3, a / r);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
