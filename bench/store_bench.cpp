// The ledger append against the size of the history, in one long-lived process as the watcher and the
// application are, with `cat` of the same ledger file as the reference, in one run:
//
//   - ledgers of 1,000, 100,000 and 1,000,000 signed take entries are written;
//   - the process's first append to each (which makes the chain check of the whole ledger: links,
//     signers, hashes and signatures, on every core) is timed once;
//   - then appends to the three ledgers are timed in turns, round after round, so that noise on the
//     machine falls on all of them alike; each append holds the lock, reads the ledger's end, checks
//     it, signs, writes one flushed line and the manifest;
//   - `cat` of each ledger file to /dev/null, timed the same number of rounds, as a process;
//   - open_project + verify_chain of the 100,000-entry ledger next to `cat` of it;
//   - the reference for the first append at 1,000,000 entries: OpenSSL's own Ed25519 check of the
//     1,000,000 signatures of that ledger on every core (one thread per core, reused contexts),
//     timed just before and just after the first appends;
//   - at 100,000 and 1,000,000 entries, that whole-ledger check timed twice more (the ledger's stamps
//     moved first, as another writer's append moves them, so that the append checks it all again as
//     a first append does), each time paired with the same OpenSSL reference on that ledger's
//     signatures.
//
// Printed: the medians, the ratio of an append at 1,000,000 entries to one at 1,000 (target: at most
// 2), each against `cat` of its ledger, and the first append at 1,000,000 entries against the
// all-core signature check (target: at most 1.3), and the paired medians at 100,000 and 1,000,000.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "openssl_verify.hpp"
#include "paired_runs.hpp"
#include "signed_ledger.hpp"
#include "tamsel/core/base64.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/entry_builder.hpp"
#include "tamsel/core/fsutil.hpp"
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

// One append through `known`, what this process knows of the ledgers it appended to.
double append_once(KnownLedgers& known, Project& p, std::uint64_t i) {
  return seconds_of([&] {
    auto e = entry_builder::append_entry(known, p.paths, p.manifest, p.contributor_id, *p.key, take_draft(i));
    if (!e.ok()) die(e.error().chain());
  });
}

double cat_once(const Project& p) {
  return seconds_of([&] { tamsel::bench::run({"cat", p.paths.ledger_path.string()}); });
}

// The signatures of a ledger file, for the reference.
std::vector<tamsel::bench::SignedMessage> signed_messages(const Project& p) {
  return tamsel::bench::ledger_signatures(p.paths.ledger_path);
}

std::array<std::uint8_t, 32> public_key_of(const Project& p) {
  const auto raw = base64::decode(p.manifest.contributors.at(0).public_key);
  if (!raw || raw->size() != 32) die("public key");
  std::array<std::uint8_t, 32> key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

// Moves the ledger's modification time, as another writer's append would: the next append checks
// the whole ledger again, as a process's first append does.
void touch_ledger(const Project& p) {
  const UniqueFd fd(::open(p.paths.ledger_path.c_str(), O_RDONLY | O_CLOEXEC));
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (!fd.valid() || ::futimens(fd.get(), times) != 0) die("touch");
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
  // What this process knows of the ledgers it appended to, as the watcher's or the application's.
  KnownLedgers known;
  for (const auto n : sizes) {
    std::fprintf(stderr, "writing a ledger of %s signed entries in %s ...\n", fmt::format("{}", n).c_str(),
                 tmpl);
    projects.emplace(n, make_project(root / "sessions", n));
  }

  // The reference for the first append at 1,000,000 entries: OpenSSL's Ed25519 check of as many
  // signatures on every core, timed just before and just after it.
  const Project& largest = projects.at(sizes.back());
  const auto messages = signed_messages(largest);
  const std::vector<std::array<std::uint8_t, 32>> keys = {public_key_of(largest)};
  const unsigned threads = tamsel::core::parallel::available_threads();
  std::vector<double> reference_s;
  reference_s.push_back(tamsel::bench::openssl_verify_seconds(keys, messages, threads));

  std::map<std::uint64_t, double> first;
  for (const auto n : sizes) first[n] = append_once(known, projects.at(n), n);
  reference_s.push_back(tamsel::bench::openssl_verify_seconds(keys, messages, threads));

  // The whole-ledger check again at 100,000 and 1,000,000 entries, each paired with OpenSSL's check of
  // that ledger's signatures on every core.
  const std::vector<std::uint64_t> checked_sizes = {100'000, 1'000'000};
  constexpr int kWholeChecks = 3;
  std::map<std::uint64_t, std::vector<double>> whole, reference;
  std::uint64_t extra = 0;
  for (const auto n : checked_sizes) {
    Project& p = projects.at(n);
    const auto own_messages =
        n == sizes.back() ? std::vector<tamsel::bench::SignedMessage>() : signed_messages(p);
    const auto& checked = n == sizes.back() ? messages : own_messages;
    const std::vector<std::array<std::uint8_t, 32>> own_keys = {public_key_of(p)};
    whole[n].push_back(first[n]);
    for (int r = 0; r < kWholeChecks; ++r) {
      if (r > 0) {
        touch_ledger(p);
        whole[n].push_back(append_once(known, p, n + 1000 + ++extra));
      }
      reference[n].push_back(tamsel::bench::openssl_verify_seconds(own_keys, checked, threads));
    }
  }

  std::map<std::uint64_t, std::vector<double>> appends, cats;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const auto n = sizes[(k + static_cast<std::size_t>(r)) % sizes.size()];
      appends[n].push_back(append_once(known, projects.at(n), n + 1 + static_cast<std::uint64_t>(r)));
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
  {
    const double verify = median(reference_s), ratio = first[sizes.back()] / verify;
    std::printf(
        "first append at %s entries (whole-ledger check included) / OpenSSL Ed25519 verify of %zu "
        "signatures\n"
        "  on every core (%u threads, reused contexts; before and after: %.0f ms, %.0f ms): %.2f (%.0f ms / "
        "%.0f ms; target at most 1.3): %s\n",
        fmt::format("{}", sizes.back()).c_str(), messages.size(), threads, reference_s[0] * 1e3,
        reference_s[1] * 1e3, ratio, first[sizes.back()] * 1e3, verify * 1e3,
        ratio <= 1.3 ? "met" : "MISSED");
  }
  std::printf(
      "open_project + verify_chain (100,000 entries) / cat of that ledger: %.2f (%.0f ms / %.1f ms)\n",
      median(verify_s) / median(verify_cat_s), median(verify_s) * 1e3, median(verify_cat_s) * 1e3);
  std::printf(
      "\nfirst append (whole-chain check: read, links, signers, hashes, signatures) / OpenSSL Ed25519 "
      "verify of as many signatures on every core (%u threads, reused contexts), paired, medians of %d:\n",
      threads, kWholeChecks);
  for (const auto n : checked_sizes) {
    const double a = median(whole[n]), r = median(reference[n]);
    std::printf("  %9s entries: first append %8.0f ms, OpenSSL %8.0f ms, ratio %.2f\n",
                fmt::format("{}", n).c_str(), a * 1e3, r * 1e3, a / r);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
