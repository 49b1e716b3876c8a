// Chain verification against the bare signature checks it performs, in one run on the same
// generated ledger of 100,000 signed entries (two contributors, a key rotation half way):
//
//   BM_VerifyChain         verify::verify_chain over the whole ledger
//   BM_BareVerify          one Ed25519 verification per entry through libcrypto, keys and
//                          signatures decoded beforehand: the floor for any chain check
//   BM_EntryHash           the entry hash (canonical form + SHA-256) of every entry
//
// After the table: entries per second of each and the ratio of the chain check to the bare
// verifications (target: at most 1.5).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/verify.hpp"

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
    e.signature = signing::sign_hash(keys.at(e.contributor_id), e.entry_hash);
    if (e.key_rotation) signer = e.key_rotation->new_contributor_id;
    l.entries.push_back(std::move(e));
  }
  return l;
}

const Ledger& ledger() {
  static const Ledger l = make_ledger();
  return l;
}

void BM_VerifyChain(benchmark::State& state) {
  const Ledger& l = ledger();
  for (auto _ : state) {
    const ChainReport report = verify::verify_chain(l.contributors, l.entries);
    if (report.issue || report.entries_verified != kEntries) state.SkipWithError("the ledger did not verify");
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// The floor: libcrypto's Ed25519 check of each entry's signature over its hash text, with every
// key and signature decoded before timing.
void BM_BareVerify(benchmark::State& state) {
  const Ledger& l = ledger();
  std::map<std::string, std::unique_ptr<EVP_PKEY, PkeyFree>> keys;
  for (const auto& c : l.contributors) {
    const auto raw = base64::decode(c.public_key).value();
    keys[c.contributor_id].reset(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  }
  std::vector<std::vector<std::uint8_t>> signatures;
  std::vector<EVP_PKEY*> signer;
  for (const auto& e : l.entries) {
    signatures.push_back(base64::decode(e.signature).value());
    signer.push_back(keys.at(e.contributor_id).get());
  }
  for (auto _ : state) {
    std::size_t good = 0;
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
      const std::string& msg = l.entries[i].entry_hash;
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, signer[i]);
      good += EVP_DigestVerify(ctx, signatures[i].data(), signatures[i].size(),
                               reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
      EVP_MD_CTX_free(ctx);
    }
    if (good != kEntries) state.SkipWithError("a signature did not verify");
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

BENCHMARK(BM_VerifyChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BareVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EntryHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps every run's time so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration) seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3;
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
  auto rate = [&](const char* name) { return s.count(name) ? kEntries / s.at(name) : 0.0; };
  std::printf("\nentries per second:\n");
  std::printf("  verify_chain             %10.0f\n", rate("BM_VerifyChain"));
  std::printf("  bare Ed25519 verify      %10.0f\n", rate("BM_BareVerify"));
  std::printf("  entry hash               %10.0f\n", rate("BM_EntryHash"));
  if (s.count("BM_VerifyChain") && s.count("BM_BareVerify")) {
    const double ratio = s.at("BM_VerifyChain") / s.at("BM_BareVerify");
    std::printf("chain check / bare verifications: %.3f (target at most 1.5): %s\n", ratio,
                ratio <= 1.5 ? "ok" : "TOO SLOW");
  }
  return 0;
}
