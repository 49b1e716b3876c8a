// What the ledger benchmarks share: a ledger of many signed take entries, written in one go.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tamsel/core/manifest.hpp"
#include "tamsel/core/parallel.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/uuid.hpp"

namespace tamsel::bench {

// Writes the ledger of `paths` anew as `n` take entries of `contributor_id`, signed by `key` and
// chained as the append chains them, dated a minute apart before now; then writes `manifest` with
// that head and count. The hashes are chained one after the other, the signatures of each block of
// entries made on every core, and the file written block by block, so that a ledger of millions of
// entries takes seconds and little memory. Ends the program when a file cannot be written.
inline void write_signed_ledger(const core::ProjectPaths& paths, core::WorkManifest& manifest,
                                const std::string& contributor_id, const core::signing::SigningKey& key,
                                std::uint64_t n) {
  using namespace tamsel::core;
  auto fail = [&] {
    std::fprintf(stderr, "cannot write the ledger of %s\n", paths.history_dir.c_str());
    std::exit(1);
  };
  std::ofstream out(paths.ledger_path, std::ios::binary | std::ios::trunc);
  timestamp::Instant t = timestamp::now_local();
  t.seconds -= 60 * static_cast<std::int64_t>(n) + 60;
  std::string parent;
  constexpr std::uint64_t kBlock = 16'384;
  std::vector<LedgerEntry> block;
  for (std::uint64_t from = 0; from < n; from += kBlock) {
    block.clear();
    for (std::uint64_t i = from; i < std::min(n, from + kBlock); ++i) {
      LedgerEntry e;
      e.entry_id = uuid::new_v4();
      e.contributor_id = contributor_id;
      e.causal_position = i;
      if (i > 0) e.parent_entry_hashes.push_back(parent);
      t.seconds += 60;
      e.timestamp_local = timestamp::format_rfc3339(t);
      e.event_type = EventType::SessionSave;
      e.daw_context = DawContext{"Reaper", "linux"};
      e.content_refs.push_back(ContentReference{uuid::new_v4(), ContentType::DawSession, std::string(64, 'c'),
                                                std::nullopt, 123456,
                                                ContentStorage{"local_only", "song.rpp", false}});
      e.entry_hash = signing::entry_hash(e).value();
      parent = e.entry_hash;
      block.push_back(std::move(e));
    }
    parallel::for_each_chunk(block.size(), 0, 256, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        block[i].signature = signing::sign_hash(key, block[i].entry_hash);
    });
    for (const auto& e : block) out << e.serialize() << '\n';
  }
  out.flush();
  if (!out) fail();
  out.close();
  manifest.current_sequence = n;
  manifest.current_head_hash.reset();
  if (n > 0) manifest.current_head_hash = parent;
  if (!store::write_manifest(paths.manifest_path, manifest).ok()) fail();
}

}  // namespace tamsel::bench
