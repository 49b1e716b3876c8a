// Test helper: takes of known ages in a real session, each with a saved copy of its project file,
// written as the ledger append writes its lines (a storage check reads the ledger; it does not
// verify it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::gui::testing {

class AgedTakes {
 public:
  AgedTakes(core::ProjectPaths paths, std::string contributor_id)
      : paths_(std::move(paths)), contributor_id_(std::move(contributor_id)) {}

  // A take `age_days` old recording `file` (a path in the session folder) with a saved copy of
  // `size` bytes filled with `fill`, which also names the copy (64 times `fill`). Returns that name.
  std::string add(int age_days, char fill, std::size_t size, const std::filesystem::path& file) {
    const std::string hash(64, fill);
    tamsel::testing::write_file(paths_.objects_dir / hash, std::string(size, fill));
    const auto now = core::timestamp::now_local();
    core::LedgerEntry e;
    e.entry_id = "00000000-0000-4000-8000-00000000000" + std::string(1, fill);
    e.contributor_id = contributor_id_;
    e.timestamp_local =
        core::timestamp::format_rfc3339({now.seconds - age_days * 86'400, 0, now.offset_minutes});
    core::ContentReference r;
    r.ref_id = "00000000-0000-4000-8000-000000000000";
    r.content_type = core::ContentType::DawSession;
    r.sha256_hash = hash;
    r.byte_size = size;
    r.storage.location = "blob_store";
    r.storage.local_path = file.string();
    e.content_refs = {r};
    e.entry_hash = std::string(64, '0');
    lines_ += e.serialize() + "\n";
    tamsel::testing::write_file(paths_.ledger_path, lines_);
    return hash;
  }

  // The ledger as written.
  [[nodiscard]] const std::string& lines() const { return lines_; }

 private:
  core::ProjectPaths paths_;
  std::string contributor_id_;
  std::string lines_;
};

}  // namespace tamsel::gui::testing
