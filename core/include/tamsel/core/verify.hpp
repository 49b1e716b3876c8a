// Verification of a project's whole chain: positions, parent links, payloads, who may sign,
// public keys, entry hashes and signatures, stopping at the first problem.
#pragma once

#include <cstdint>
#include <memory>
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
  // An issue about the entry `index`, of any kind but CausalGap, with the kind's further texts in
  // the order its message names them: the contributor (NotIntroduced, ContributorNotInManifest);
  // the reason (MalformedKeyRotation, MalformedIdentityRecovery, BadSignature); the contributor and
  // the key decoder's message (InvalidPublicKey); the stored and the recomputed hash
  // (EntryHashMismatch). A kind with fewer texts ignores the rest.
  static ChainIssue at_entry(Kind kind, std::uint64_t index, std::string entry_id, std::string first = {},
                             std::string second = {});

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

// The same check over a ledger handed over in consecutive chunks, as it is read: the walk's state
// (the position, the previous hash and time, the contributors introduced, the report) is kept from
// one chunk to the next, so that after the last chunk `report()` is exactly what verify_chain gives
// for all the entries at once, whatever the chunks. verify_chain is this check fed one chunk.
class ChainCheck {
 public:
  // Against the manifest's `contributors` (copied), with the costly checks on `threads` cores (0:
  // every core this process may use).
  explicit ChainCheck(std::span<const Contributor> contributors, unsigned threads = 0);
  ~ChainCheck();
  ChainCheck(ChainCheck&&) noexcept;
  ChainCheck& operator=(ChainCheck&&) noexcept;
  ChainCheck(const ChainCheck&) = delete;
  ChainCheck& operator=(const ChainCheck&) = delete;

  // Checks the next entries in order, done with them when it returns. After a problem nothing more
  // is looked at.
  void add(std::span<const LedgerEntry> entries);

  // The same with entries the check keeps: their costly checks go on on the other cores while the
  // caller reads the next chunk, and they are walked when the next chunk comes (or at `report()`).
  void add(std::vector<LedgerEntry>&& entries);

  // The report of the entries added so far (walking those not walked yet).
  [[nodiscard]] const ChainReport& report();

  // The manifest records the verified entries' signatures were checked against (the first record
  // of each signer's id), in manifest order: what the verdict on those entries depends on in the
  // manifest.
  [[nodiscard]] std::vector<Contributor> signers();

 private:
  struct State;
  std::unique_ptr<State> state_;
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
