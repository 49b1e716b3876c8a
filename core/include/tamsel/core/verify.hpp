// Verification of a project's whole chain: positions, parent links, payloads, who may sign,
// public keys, entry hashes and signatures, stopping at the first problem.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/manifest.hpp"

namespace tamsel::core {

// The first problem found in a chain. Every kind carries `index` (0-based) and, except
// CausalGap, the entry's `entry_id`; the other fields are those of its kind:
//   CausalGap: expected_position, found_position
//   BrokenParentLink: expected_parent (absent for the first entry), found_parents
//   NotIntroduced, ContributorNotInManifest: contributor_id
//   MalformedKeyRotation, MalformedIdentityRecovery, BadSignature: reason
//   InvalidPublicKey: contributor_id, message (the key decoder's error message)
//   EntryHashMismatch: stored, recomputed
struct ChainIssue {
  enum class Kind {
    CausalGap,
    BrokenParentLink,
    NotIntroduced,
    MalformedKeyRotation,
    MalformedIdentityRecovery,
    ContributorNotInManifest,
    InvalidPublicKey,
    EntryHashMismatch,
    BadSignature,
  };

  Kind kind = Kind::CausalGap;
  std::uint64_t index = 0;
  std::string entry_id;
  std::uint64_t expected_position = 0;
  std::uint64_t found_position = 0;
  std::optional<std::string> expected_parent;
  std::vector<std::string> found_parents;
  std::string contributor_id;
  std::string reason;
  std::string message;
  std::string stored;
  std::string recomputed;

  static ChainIssue causal_gap(std::uint64_t index, std::uint64_t expected, std::uint64_t found);
  static ChainIssue broken_parent_link(std::uint64_t index, std::string entry_id,
                                       std::optional<std::string> expected, std::vector<std::string> found);
  static ChainIssue not_introduced(std::uint64_t index, std::string entry_id, std::string contributor_id);
  static ChainIssue malformed_key_rotation(std::uint64_t index, std::string entry_id, std::string reason);
  static ChainIssue malformed_identity_recovery(std::uint64_t index, std::string entry_id,
                                                std::string reason);
  static ChainIssue contributor_not_in_manifest(std::uint64_t index, std::string entry_id,
                                                std::string contributor_id);
  static ChainIssue invalid_public_key(std::uint64_t index, std::string entry_id, std::string contributor_id,
                                       std::string message);
  static ChainIssue entry_hash_mismatch(std::uint64_t index, std::string entry_id, std::string stored,
                                        std::string recomputed);
  static ChainIssue bad_signature(std::uint64_t index, std::string entry_id, std::string reason);

  // The message, e.g. "entry #2 (<id>): signature does not verify: signature error".
  [[nodiscard]] std::string fmt() const;

  friend bool operator==(const ChainIssue&, const ChainIssue&) = default;
};

// The result of one verification.
struct ChainReport {
  // Entries that passed every check: all of them, or the issue's index.
  std::uint64_t entries_verified = 0;
  // Stored hash of the last entry that passed; absent when none did.
  std::optional<std::string> head_entry_hash;
  std::optional<ChainIssue> issue;
  // Index of the first entry whose timestamp is not later than the one before it (a note only).
  std::optional<std::uint64_t> clock_regression_at;
  // Indexes of the verified identity-recovery entries (notes only).
  std::vector<std::uint64_t> recovery_breaks;

  friend bool operator==(const ChainReport&, const ChainReport&) = default;
};

namespace verify {

// Walks the entries in order against the manifest's contributors. Never fails: every problem
// becomes the report's issue, and the walk stops at the first. The entry hashes and signatures are
// checked on `threads` cores (0: every core this process may use), a block of entries ahead of the
// walk; the report is the one a walk on one core gives.
[[nodiscard]] ChainReport verify_chain(std::span<const Contributor> contributors,
                                       std::span<const LedgerEntry> entries, unsigned threads = 0);

// The checks of a chain that need no key, over a ledger handed over in consecutive pieces: each
// entry's position, its link to the entry before it, and its stored hash against its content, in
// that order (the chain check's own steps and messages). It refuses nothing the chain check accepts;
// signers, payloads and signatures are left to the chain check.
class LinkCheck {
 public:
  // Checks the next entries in order (their hashes on `threads` cores, 0: all). The first problem
  // ends the check: it is kept, and later entries are not looked at.
  void add(std::span<const LedgerEntry> entries, unsigned threads = 0);

  // The first problem found, if any.
  [[nodiscard]] const std::optional<ChainIssue>& issue() const { return issue_; }
  // The number of entries that passed.
  [[nodiscard]] std::uint64_t checked() const { return checked_; }
  // The stored hash of the last entry that passed.
  [[nodiscard]] const std::optional<std::string>& last_hash() const { return last_hash_; }

 private:
  std::optional<ChainIssue> issue_;
  std::uint64_t checked_ = 0;
  std::optional<std::string> last_hash_;
};

// The notes, then the verdict line, joined by line feeds (no line feed after the last line).
[[nodiscard]] std::string report_text(const ChainReport& report);

// One line for a status message: "History looks good: {} save(s) verified." or
// "Problem found at save #{}: {}".
[[nodiscard]] std::string summary_line(const ChainReport& report);

// The debug form of a text: in double quotes, with \" \\ \t \r \n \0 escaped and other control,
// unprintable and combining characters written as \u{hex}.
[[nodiscard]] std::string debug_text(std::string_view text);

}  // namespace verify
}  // namespace tamsel::core
