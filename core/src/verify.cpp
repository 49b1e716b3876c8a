#include "tamsel/core/verify.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/signing.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::core {
namespace {

// Times for the clock note: a leap second sorts after :59 of its own minute, and U+2212 may stand
// for the minus of an offset.
constexpr timestamp::Rfc3339Options kClockNoteTimes{timestamp::LeapSecond::InItsMinute, true};

// ---------------------------------------------------------------------------------------------
// Debug form of texts and lists.

bool needs_unicode_escape(char32_t scalar) {
  const auto c = static_cast<UChar32>(scalar);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return false;
  }
}

void append_debug(std::string& out, std::string_view text) {
  utf8::append_debug(out, text, needs_unicode_escape);
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    append_debug(out, items[i]);
  }
  out += ']';
  return out;
}

std::string debug_option(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(";
  append_debug(out, *value);
  out += ')';
  return out;
}

// ---------------------------------------------------------------------------------------------
// The walk.

// The first manifest contributor for each id, and its public key decoded once per walk.
class ContributorKeys {
 public:
  explicit ContributorKeys(std::span<const Contributor> contributors) : contributors_(contributors) {
    first_.reserve(contributors.size());
    for (std::size_t i = 0; i < contributors.size(); ++i) first_.emplace(contributors[i].contributor_id, i);
    keys_.resize(contributors.size());
  }

  // The index of the first contributor with this id.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view id) const {
    const auto it = first_.find(id);
    if (it == first_.end()) return std::nullopt;
    return it->second;
  }

  const CoreResult<signing::VerifyingKey>& key(std::size_t index) {
    auto& slot = keys_[index];
    if (!slot) slot.emplace(signing::verifying_key(contributors_[index].public_key));
    return *slot;
  }

 private:
  std::span<const Contributor> contributors_;
  std::unordered_map<std::string_view, std::size_t> first_;
  std::vector<std::optional<CoreResult<signing::VerifyingKey>>> keys_;
};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Step 9: the signature over the stored hash text. Returns the reason when it fails.
std::optional<std::string> check_signature(const signing::VerifyingKey& key, const LedgerEntry& entry) {
  const std::string& text = entry.signature;
  std::uint8_t small[base64::max_decoded_size(88)];
  std::vector<std::uint8_t> large;
  std::uint8_t* buf = small;
  if (base64::max_decoded_size(text.size()) > sizeof small) {
    large.resize(base64::max_decoded_size(text.size()));
    buf = large.data();
  }
  std::size_t len = 0;
  if (auto fault = base64::decode_into(text, buf, len)) {
    return fmt::format("invalid base64 signature: {}", fault->describe());
  }
  if (len != signing::kSignatureSize) return fmt::format("expected 64-byte signature, got {}", len);
  if (!key.verify(bytes_of(entry.entry_hash),
                  std::span<const std::uint8_t, signing::kSignatureSize>(buf, len))) {
    return std::string("signature error");
  }
  return std::nullopt;
}

// The start of every issue about one entry.
ChainIssue entry_issue(ChainIssue::Kind kind, std::uint64_t index, std::string entry_id) {
  ChainIssue i;
  i.kind = kind;
  i.index = index;
  i.entry_id = std::move(entry_id);
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ChainIssue

ChainIssue ChainIssue::causal_gap(std::uint64_t index, std::uint64_t expected, std::uint64_t found) {
  ChainIssue i;
  i.kind = Kind::CausalGap;
  i.index = index;
  i.expected_position = expected;
  i.found_position = found;
  return i;
}

ChainIssue ChainIssue::broken_parent_link(std::uint64_t index, std::string entry_id,
                                          std::optional<std::string> expected,
                                          std::vector<std::string> found) {
  ChainIssue i = entry_issue(Kind::BrokenParentLink, index, std::move(entry_id));
  i.expected_parent = std::move(expected);
  i.found_parents = std::move(found);
  return i;
}

ChainIssue ChainIssue::not_introduced(std::uint64_t index, std::string entry_id, std::string contributor_id) {
  ChainIssue i = entry_issue(Kind::NotIntroduced, index, std::move(entry_id));
  i.contributor_id = std::move(contributor_id);
  return i;
}

ChainIssue ChainIssue::malformed_key_rotation(std::uint64_t index, std::string entry_id, std::string reason) {
  ChainIssue i = entry_issue(Kind::MalformedKeyRotation, index, std::move(entry_id));
  i.reason = std::move(reason);
  return i;
}

ChainIssue ChainIssue::malformed_identity_recovery(std::uint64_t index, std::string entry_id,
                                                   std::string reason) {
  ChainIssue i = entry_issue(Kind::MalformedIdentityRecovery, index, std::move(entry_id));
  i.reason = std::move(reason);
  return i;
}

ChainIssue ChainIssue::contributor_not_in_manifest(std::uint64_t index, std::string entry_id,
                                                   std::string contributor_id) {
  ChainIssue i = entry_issue(Kind::ContributorNotInManifest, index, std::move(entry_id));
  i.contributor_id = std::move(contributor_id);
  return i;
}

ChainIssue ChainIssue::invalid_public_key(std::uint64_t index, std::string entry_id,
                                          std::string contributor_id, std::string message) {
  ChainIssue i = entry_issue(Kind::InvalidPublicKey, index, std::move(entry_id));
  i.contributor_id = std::move(contributor_id);
  i.message = std::move(message);
  return i;
}

ChainIssue ChainIssue::entry_hash_mismatch(std::uint64_t index, std::string entry_id, std::string stored,
                                           std::string recomputed) {
  ChainIssue i = entry_issue(Kind::EntryHashMismatch, index, std::move(entry_id));
  i.stored = std::move(stored);
  i.recomputed = std::move(recomputed);
  return i;
}

ChainIssue ChainIssue::bad_signature(std::uint64_t index, std::string entry_id, std::string reason) {
  ChainIssue i = entry_issue(Kind::BadSignature, index, std::move(entry_id));
  i.reason = std::move(reason);
  return i;
}

std::string ChainIssue::fmt() const {
  switch (kind) {
    case Kind::CausalGap:
      return fmt::format("entry #{}: causal_position gap (expected {}, found {})", index, expected_position,
                         found_position);
    case Kind::BrokenParentLink:
      return fmt::format("entry #{} ({}): broken parent link (expected parent_entry_hashes {}, found {})",
                         index, entry_id, debug_option(expected_parent), debug_list(found_parents));
    case Kind::NotIntroduced:
      return fmt::format(
          "entry #{} ({}): contributor_id {} was never legitimately introduced in this chain (not the "
          "bootstrap "
          "contributor, and not named by a prior verified key-rotation entry)",
          index, entry_id, contributor_id);
    case Kind::MalformedKeyRotation:
      return fmt::format("entry #{} ({}): malformed key rotation: {}", index, entry_id, reason);
    case Kind::MalformedIdentityRecovery:
      return fmt::format("entry #{} ({}): malformed identity recovery: {}", index, entry_id, reason);
    case Kind::ContributorNotInManifest:
      return fmt::format("entry #{} ({}): contributor_id {} not found in manifest", index, entry_id,
                         contributor_id);
    case Kind::InvalidPublicKey:
      return fmt::format("entry #{} ({}): contributor {} has an invalid public key in manifest: {}", index,
                         entry_id, contributor_id, message);
    case Kind::EntryHashMismatch:
      return fmt::format(
          "entry #{} ({}): entry_hash mismatch (stored {}, recomputed {}) \xe2\x80\x94 entry content was "
          "modified "
          "after signing",
          index, entry_id, stored, recomputed);
    case Kind::BadSignature:
      break;
  }
  return fmt::format("entry #{} ({}): signature does not verify: {}", index, entry_id, reason);
}

namespace verify {

std::string debug_text(std::string_view text) {
  std::string out;
  append_debug(out, text);
  return out;
}

ChainReport verify_chain(std::span<const Contributor> contributors, std::span<const LedgerEntry> entries) {
  ChainReport report;
  ContributorKeys keys(contributors);
  std::unordered_set<std::string_view> introduced;
  const std::string* previous_hash = nullptr;
  std::optional<timestamp::Instant> previous_time;

  auto stop = [&](ChainIssue issue) {
    if (previous_hash != nullptr) report.head_entry_hash = *previous_hash;
    report.issue = std::move(issue);
    return std::move(report);
  };

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LedgerEntry& entry = entries[i];
    const std::uint64_t index = i;

    // 1. Clock note (never an issue).
    if (auto t = timestamp::parse_rfc3339(entry.timestamp_local, kClockNoteTimes)) {
      if (previous_time && !report.clock_regression_at && t->compare(*previous_time) <= 0)
        report.clock_regression_at = index;
      previous_time = t;
    }

    // 2. Position.
    if (entry.causal_position != index)
      return stop(ChainIssue::causal_gap(index, index, entry.causal_position));

    // 3. Parent link: nothing before the first entry, exactly the previous hash after it.
    const bool linked = previous_hash == nullptr ? entry.parent_entry_hashes.empty()
                                                 : entry.parent_entry_hashes.size() == 1 &&
                                                       entry.parent_entry_hashes[0] == *previous_hash;
    if (!linked) {
      return stop(ChainIssue::broken_parent_link(
          index, entry.entry_id, previous_hash ? std::optional<std::string>(*previous_hash) : std::nullopt,
          entry.parent_entry_hashes));
    }

    // 4. Event type and payloads.
    const bool is_rotation = entry.event_type == EventType::KeyRotation;
    const bool is_recovery = entry.event_type == EventType::IdentityRecovery;
    if (is_rotation && !entry.key_rotation) {
      return stop(ChainIssue::malformed_key_rotation(
          index, entry.entry_id, "event_type is key_rotation but key_rotation payload is missing"));
    }
    if (!is_rotation && entry.key_rotation) {
      return stop(ChainIssue::malformed_key_rotation(
          index, entry.entry_id, "key_rotation payload present on a non-key_rotation entry"));
    }
    bool recovery_break = false;
    if (is_recovery) {
      if (!entry.identity_recovery) {
        return stop(ChainIssue::malformed_identity_recovery(
            index, entry.entry_id,
            "event_type is identity_recovery but identity_recovery payload is missing"));
      }
      recovery_break = true;
      introduced.insert(entry.contributor_id);
    } else if (entry.identity_recovery) {
      return stop(ChainIssue::malformed_identity_recovery(
          index, entry.entry_id, "identity_recovery payload present on a non-identity_recovery entry"));
    }

    // 5. Introduction of the signer.
    if (!recovery_break) {
      if (index == 0) {
        introduced.insert(entry.contributor_id);
      } else if (!introduced.contains(entry.contributor_id)) {
        return stop(ChainIssue::not_introduced(index, entry.entry_id, entry.contributor_id));
      }
    }

    // 6. Contributor.
    const auto found = keys.find(entry.contributor_id);
    if (!found)
      return stop(ChainIssue::contributor_not_in_manifest(index, entry.entry_id, entry.contributor_id));

    // 7. Public key.
    const auto& key = keys.key(*found);
    if (!key) {
      return stop(
          ChainIssue::invalid_public_key(index, entry.entry_id, entry.contributor_id, key.error().fmt()));
    }

    // 8. Entry hash.
    auto recomputed = signing::entry_hash(entry);
    if (!recomputed) {
      return stop(ChainIssue::bad_signature(
          index, entry.entry_id, fmt::format("could not recompute hash: {}", recomputed.error().fmt())));
    }
    if (*recomputed != entry.entry_hash) {
      return stop(
          ChainIssue::entry_hash_mismatch(index, entry.entry_id, entry.entry_hash, std::move(*recomputed)));
    }

    // 9. Signature.
    if (auto reason = check_signature(*key, entry)) {
      return stop(ChainIssue::bad_signature(index, entry.entry_id, std::move(*reason)));
    }

    // 10. Success.
    previous_hash = &entry.entry_hash;
    report.entries_verified = index + 1;
    if (entry.key_rotation) introduced.insert(entry.key_rotation->new_contributor_id);
    if (recovery_break) report.recovery_breaks.push_back(index);
  }
  if (previous_hash != nullptr) report.head_entry_hash = *previous_hash;
  return report;
}

std::string report_text(const ChainReport& report) {
  std::string out;
  auto line = [&out](const std::string& text) {
    if (!out.empty()) out += '\n';
    out += text;
  };
  if (report.clock_regression_at) {
    line(fmt::format(
        "NOTE: entry #{}'s timestamp isn't later than the entry before it (device clock adjustment?).",
        *report.clock_regression_at));
  }
  for (const auto index : report.recovery_breaks) {
    line(fmt::format("NOTE: entry #{} is a documented identity-recovery break.", index));
  }
  if (report.issue) {
    line(fmt::format("Verification FAILED after {} entries: {}", report.entries_verified,
                     report.issue->fmt()));
  } else {
    line(fmt::format("Chain verified: {} entries, head {}", report.entries_verified,
                     report.head_entry_hash ? *report.head_entry_hash : std::string("(empty chain)")));
  }
  return out;
}

std::string summary_line(const ChainReport& report) {
  if (report.issue)
    return fmt::format("Problem found at save #{}: {}", report.entries_verified + 1, report.issue->fmt());
  return fmt::format("History looks good: {} save(s) verified.", report.entries_verified);
}

}  // namespace verify
}  // namespace tamsel::core
