// What the ledger benchmarks share: a ledger of many signed take entries, written in one go.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/uuid.hpp"

namespace tamsel::bench {

// Writes the ledger of `paths` anew as `n` take entries of `contributor_id`, signed by `key` and
// chained as the append chains them, dated a minute apart before now; then writes `manifest` with
// that head and count. Ends the program when a file cannot be written.
inline void write_signed_ledger(const core::ProjectPaths& paths, core::WorkManifest& manifest,
                                const std::string& contributor_id, const core::signing::SigningKey& key,
                                int n) {
  using namespace tamsel::core;
  std::string text;
  timestamp::Instant t = timestamp::now_local();
  t.seconds -= 60 * static_cast<std::int64_t>(n) + 60;
  std::string parent;
  for (int i = 0; i < n; ++i) {
    LedgerEntry e;
    e.entry_id = uuid::new_v4();
    e.contributor_id = contributor_id;
    e.causal_position = static_cast<std::uint64_t>(i);
    if (i > 0) e.parent_entry_hashes.push_back(parent);
    t.seconds += 60;
    e.timestamp_local = timestamp::format_rfc3339(t);
    e.event_type = EventType::SessionSave;
    e.daw_context = DawContext{"Reaper", "linux"};
    e.content_refs.push_back(ContentReference{uuid::new_v4(), ContentType::DawSession, std::string(64, 'c'),
                                              std::nullopt, 123456,
                                              ContentStorage{"local_only", "song.rpp", false}});
    e.entry_hash = signing::entry_hash(e).value();
    e.signature = signing::sign_hash(key, e.entry_hash);
    parent = e.entry_hash;
    text += e.serialize();
    text += '\n';
  }
  manifest.current_sequence = static_cast<std::uint64_t>(n);
  manifest.current_head_hash.reset();
  if (n > 0) manifest.current_head_hash = parent;
  if (!fsutil::replace_file(paths.ledger_path, text).ok() ||
      !store::write_manifest(paths.manifest_path, manifest).ok()) {
    std::fprintf(stderr, "cannot write the ledger of %s\n", paths.history_dir.c_str());
    std::exit(1);
  }
}

}  // namespace tamsel::bench
