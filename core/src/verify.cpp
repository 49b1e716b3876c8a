#include "tamsel/core/verify.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tamsel/core/base64.hpp"
#include "tamsel/core/parallel.hpp"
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

// The first manifest contributor for each id, and every contributor's public key decoded once per
// walk. Read only after construction, so any thread may use it.
class ContributorKeys {
 public:
  explicit ContributorKeys(std::span<const Contributor> contributors) {
    first_.reserve(contributors.size());
    keys_.reserve(contributors.size());
    for (std::size_t i = 0; i < contributors.size(); ++i) {
      first_.emplace(contributors[i].contributor_id, i);
      keys_.push_back(signing::verifying_key(contributors[i].public_key));
    }
  }

  // The index of the first contributor with this id.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view id) const {
    const auto it = first_.find(id);
    if (it == first_.end()) return std::nullopt;
    return it->second;
  }

  [[nodiscard]] const CoreResult<signing::VerifyingKey>& key(std::size_t index) const { return keys_[index]; }

 private:
  std::unordered_map<std::string_view, std::size_t> first_;
  std::vector<CoreResult<signing::VerifyingKey>> keys_;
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

using IssueKind = ChainIssue::Kind;

// The text fields an issue of `kind` about one entry carries, in the order its message names them
// (null where it has fewer).
std::pair<std::string ChainIssue::*, std::string ChainIssue::*> text_fields(IssueKind kind) {
  switch (kind) {
    case IssueKind::NotIntroduced:
    case IssueKind::ContributorNotInManifest:
      return {&ChainIssue::contributor_id, nullptr};
    case IssueKind::MalformedKeyRotation:
    case IssueKind::MalformedIdentityRecovery:
    case IssueKind::BadSignature:
      return {&ChainIssue::reason, nullptr};
    case IssueKind::InvalidPublicKey:
      return {&ChainIssue::contributor_id, &ChainIssue::message};
    case IssueKind::EntryHashMismatch:
      return {&ChainIssue::stored, &ChainIssue::recomputed};
    case IssueKind::CausalGap:
    case IssueKind::BrokenParentLink:
      break;
  }
  return {nullptr, nullptr};
}

// What a walk learns of an entry before it reaches it: its recomputed hash, and the outcome of its
// signature check when the check can be made (contributor found, key decoded, hash matching).
struct Precheck {
  CoreResult<std::string> hash = std::string();
  std::optional<std::string> signature_fault;
};

Precheck precheck(const ContributorKeys& keys, const LedgerEntry& entry) {
  Precheck pre;
  pre.hash = signing::entry_hash(entry);
  if (!pre.hash || *pre.hash != entry.entry_hash) return pre;
  const auto found = keys.find(entry.contributor_id);
  if (!found) return pre;
  const auto& key = keys.key(*found);
  if (key) pre.signature_fault = check_signature(*key, entry);
  return pre;
}

// The costly checks of a chain's entries (steps 8 and 9, which depend on nothing but the entry and
// the manifest), made by worker threads ahead of the walk. The entries come in chunks, one after the
// other, and are cut into batches numbered across the chunks; the workers take the batches in order,
// each as soon as it is free and its chunk has come (going on from one chunk to the next without
// waiting for the walk), and stay at most a window of batches ahead of the walk, which takes the
// results in order. Without workers the walk makes each check itself when it gets there.
class ChecksAhead {
 public:
  static constexpr std::size_t kBatch = 64;  // entries a worker takes at a time

  ChecksAhead(const ContributorKeys& keys, unsigned threads)
      : keys_(keys),
        threads_(threads == 0 ? parallel::available_threads() : threads),
        slots_(kBatch * kWindow),
        ready_(kWindow) {}

  ~ChecksAhead() { stop(); }

  ChecksAhead(const ChecksAhead&) = delete;
  ChecksAhead& operator=(const ChecksAhead&) = delete;

  // Hands over the next entries, which must stay where they are until the walk is done with them;
  // returns the number of their first batch.
  std::uint64_t add(std::span<const LedgerEntry> entries) {
    const std::uint64_t batches = (entries.size() + kBatch - 1) / kBatch;
    std::uint64_t first = 0;
    {
      std::lock_guard lock(mutex_);
      first = known_.load();
      chunks_.push_back(Chunk{entries, first, first + batches});
      known_.store(first + batches);
    }
    known_.notify_all();
    const std::size_t wanted = threads_ <= 1 ? 0 : std::min<std::uint64_t>(threads_, first + batches);
    try {
      while (workers_.size() < wanted) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those that started share the work.
    }
    return first;
  }

  // The checks of entry `k` of the chunk whose first batch is `first_batch`; entries are asked for
  // in order.
  Precheck& at(std::uint64_t first_batch, std::size_t k) {
    const std::uint64_t batch = first_batch + k / kBatch;
    const std::size_t slot = batch % kWindow;
    if (batch != current_) {
      walked_.store(batch);  // every batch before this one is done with
      walked_.notify_all();
      current_ = batch;
      if (workers_.empty()) {
        fill(batch);
      } else {
        for (std::uint64_t seen = ready_[slot].load(std::memory_order_acquire); seen != batch + 1;
             seen = ready_[slot].load(std::memory_order_acquire)) {
          ready_[slot].wait(seen);
        }
      }
      if (failures_[slot]) std::rethrow_exception(failures_[slot]);
    }
    return slots_[slot * kBatch + k % kBatch];
  }

  // The walk is done with every batch before `batch`: the chunks that end there may go.
  void release(std::uint64_t batch) {
    std::lock_guard lock(mutex_);
    while (!chunks_.empty() && chunks_.front().end <= batch) chunks_.pop_front();
  }

  // Ends the checks ahead (the walk stopped): every worker ends after its batch.
  void stop() {
    stop_.store(true);
    known_.store(std::numeric_limits<std::uint64_t>::max() / 2);
    known_.notify_all();
    walked_.store(std::numeric_limits<std::uint64_t>::max() / 2);
    walked_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
  }

 private:
  static constexpr std::size_t kWindow = 256;  // batches the workers may be ahead of the walk

  struct Chunk {
    std::span<const LedgerEntry> entries;
    std::uint64_t first = 0;  // its first batch
    std::uint64_t end = 0;    // the batch after its last
  };

  // The entries of a batch that has come.
  std::span<const LedgerEntry> entries_of(std::uint64_t batch) {
    std::lock_guard lock(mutex_);
    for (const Chunk& p : chunks_) {
      if (batch >= p.first && batch < p.end) {
        const std::size_t from = (batch - p.first) * kBatch;
        return p.entries.subspan(from, std::min(kBatch, p.entries.size() - from));
      }
    }
    return {};
  }

  void fill(std::uint64_t batch) {
    const std::size_t slot = batch % kWindow;
    failures_[slot] = nullptr;
    try {
      const auto entries = entries_of(batch);
      for (std::size_t i = 0; i < entries.size(); ++i)
        slots_[slot * kBatch + i] = precheck(keys_, entries[i]);
    } catch (...) {
      failures_[slot] = std::current_exception();  // thrown on the walk's thread when it gets there
    }
  }

  void work() {
    for (;;) {
      const std::uint64_t batch = next_.fetch_add(1);
      // Its chunk has come, and its slot is free once the walk is done with the batch that held it
      // before.
      for (std::uint64_t known = known_.load(); batch >= known; known = known_.load()) known_.wait(known);
      for (std::uint64_t walked = walked_.load(); batch >= walked + kWindow; walked = walked_.load()) {
        walked_.wait(walked);
      }
      if (stop_.load()) return;
      fill(batch);
      const std::size_t slot = batch % kWindow;
      ready_[slot].store(batch + 1, std::memory_order_release);
      ready_[slot].notify_all();
    }
  }

  const ContributorKeys& keys_;
  const unsigned threads_;
  std::vector<Precheck> slots_;
  std::vector<std::atomic<std::uint64_t>> ready_;  // per slot: the batch it holds, plus one
  std::array<std::exception_ptr, kWindow> failures_;
  std::mutex mutex_;
  std::deque<Chunk> chunks_;             // those the walk is not done with
  std::atomic<std::uint64_t> known_{0};  // batches handed over
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> walked_{0};
  std::atomic<bool> stop_{false};
  std::uint64_t current_ = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::thread> workers_;
};

// Steps 2 and 3: the position, then the link to the previous entry's hash (none for the first).
std::optional<ChainIssue> link_issue(const LedgerEntry& entry, std::uint64_t index,
                                     const std::string* previous_hash) {
  if (entry.causal_position != index) return ChainIssue::causal_gap(index, index, entry.causal_position);
  const bool linked = previous_hash == nullptr ? entry.parent_entry_hashes.empty()
                                               : entry.parent_entry_hashes.size() == 1 &&
                                                     entry.parent_entry_hashes[0] == *previous_hash;
  if (linked) return std::nullopt;
  return ChainIssue::broken_parent_link(
      index, entry.entry_id, previous_hash ? std::optional<std::string>(*previous_hash) : std::nullopt,
      entry.parent_entry_hashes);
}

// Step 8: the stored hash against the one recomputed from the entry's content.
std::optional<ChainIssue> hash_issue(const LedgerEntry& entry, std::uint64_t index,
                                     const CoreResult<std::string>& recomputed) {
  if (!recomputed) {
    return ChainIssue::at_entry(IssueKind::BadSignature, index, entry.entry_id,
                                fmt::format("could not recompute hash: {}", recomputed.error().fmt()));
  }
  if (*recomputed != entry.entry_hash) {
    return ChainIssue::at_entry(IssueKind::EntryHashMismatch, index, entry.entry_id, entry.entry_hash,
                                *recomputed);
  }
  return std::nullopt;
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
  ChainIssue i = at_entry(Kind::BrokenParentLink, index, std::move(entry_id));
  i.expected_parent = std::move(expected);
  i.found_parents = std::move(found);
  return i;
}

ChainIssue ChainIssue::at_entry(Kind kind, std::uint64_t index, std::string entry_id, std::string first,
                                std::string second) {
  ChainIssue i;
  i.kind = kind;
  i.index = index;
  i.entry_id = std::move(entry_id);
  const auto [first_field, second_field] = text_fields(kind);
  if (first_field != nullptr) i.*first_field = std::move(first);
  if (second_field != nullptr) i.*second_field = std::move(second);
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

struct ChainCheck::State {
  State(std::span<const Contributor> list, unsigned threads)
      : contributors(list.begin(), list.end()),
        keys(contributors),
        used(contributors.size()),
        ahead(keys, threads) {}
  // The workers read the chunks held in `pending`, which is destroyed before `ahead`: they are ended
  // first, also when the check is dropped before its report (the ledger read failed after a chunk).
  ~State() { ahead.stop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // A chunk handed over and not walked yet: its entries, kept here when the check owns them, and the
  // number of its first batch.
  struct Pending {
    std::vector<LedgerEntry> owned;
    std::span<const LedgerEntry> entries;
    std::uint64_t first_batch = 0;
  };

  void walk(const Pending& chunk);
  void walk_all_but(std::size_t kept) {
    while (pending.size() > kept) {
      if (!report.issue) walk(pending.front());
      pending.pop_front();
    }
  }

  const std::vector<Contributor> contributors;  // the keys below refer to these records' ids
  const ContributorKeys keys;
  std::vector<bool> used;  // per contributor: a verified entry was checked against it
  // The costly checks run on every core a window ahead of the walk, which takes the steps in their
  // order, one entry after the other, and uses their results where it reaches steps 8 and 9. When it
  // stops at a problem, the checks ahead of it stop too.
  ChecksAhead ahead;
  std::deque<Pending> pending;
  std::unordered_set<std::string> introduced;
  std::optional<std::string> previous_hash;
  std::optional<timestamp::Instant> previous_time;
  std::uint64_t next_index = 0;
  ChainReport report;
};

ChainCheck::ChainCheck(std::span<const Contributor> contributors, unsigned threads)
    : state_(std::make_unique<State>(contributors, threads)) {}
ChainCheck::~ChainCheck() = default;
ChainCheck::ChainCheck(ChainCheck&&) noexcept = default;
ChainCheck& ChainCheck::operator=(ChainCheck&&) noexcept = default;

void ChainCheck::add(std::span<const LedgerEntry> entries) {
  State& s = *state_;
  if (s.report.issue || entries.empty()) return;
  s.pending.push_back(State::Pending{{}, entries, s.ahead.add(entries)});
  s.walk_all_but(0);  // the entries are the caller's: done with before returning
}

void ChainCheck::add(std::vector<LedgerEntry>&& entries) {
  State& s = *state_;
  if (s.report.issue || entries.empty()) return;
  State::Pending& chunk = s.pending.emplace_back();
  chunk.owned = std::move(entries);
  chunk.entries = chunk.owned;
  chunk.first_batch = s.ahead.add(chunk.entries);
  s.walk_all_but(1);  // the new chunk is checked on the other cores meanwhile
}

const ChainReport& ChainCheck::report() {
  state_->walk_all_but(0);
  return state_->report;
}

std::vector<Contributor> ChainCheck::signers() {
  state_->walk_all_but(0);
  std::vector<Contributor> out;
  for (std::size_t i = 0; i < state_->contributors.size(); ++i) {
    if (state_->used[i]) out.push_back(state_->contributors[i]);
  }
  return out;
}

void ChainCheck::State::walk(const Pending& chunk) {
  const std::span<const LedgerEntry> entries = chunk.entries;
  auto stop = [&](ChainIssue issue) {
    report.issue = std::move(issue);
    ahead.stop();
  };
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const LedgerEntry& entry = entries[k];
    const std::uint64_t index = next_index;
    Precheck& pre = ahead.at(chunk.first_batch, k);

    // 1. Clock note (never an issue).
    if (auto t = timestamp::parse_rfc3339(entry.timestamp_local, kClockNoteTimes)) {
      if (previous_time && !report.clock_regression_at && t->compare(*previous_time) <= 0)
        report.clock_regression_at = index;
      previous_time = t;
    }

    // 2. Position. 3. Parent link.
    if (auto issue = link_issue(entry, index, previous_hash ? &*previous_hash : nullptr))
      return stop(std::move(*issue));

    // 4. Event type and payloads.
    const bool is_rotation = entry.event_type == EventType::KeyRotation;
    const bool is_recovery = entry.event_type == EventType::IdentityRecovery;
    if (is_rotation && !entry.key_rotation) {
      return stop(ChainIssue::at_entry(IssueKind::MalformedKeyRotation, index, entry.entry_id,
                                       "event_type is key_rotation but key_rotation payload is missing"));
    }
    if (!is_rotation && entry.key_rotation) {
      return stop(ChainIssue::at_entry(IssueKind::MalformedKeyRotation, index, entry.entry_id,
                                       "key_rotation payload present on a non-key_rotation entry"));
    }
    bool recovery_break = false;
    if (is_recovery) {
      if (!entry.identity_recovery) {
        return stop(
            ChainIssue::at_entry(IssueKind::MalformedIdentityRecovery, index, entry.entry_id,
                                 "event_type is identity_recovery but identity_recovery payload is missing"));
      }
      recovery_break = true;
      introduced.insert(entry.contributor_id);
    } else if (entry.identity_recovery) {
      return stop(ChainIssue::at_entry(IssueKind::MalformedIdentityRecovery, index, entry.entry_id,
                                       "identity_recovery payload present on a non-identity_recovery entry"));
    }

    // 5. Introduction of the signer.
    if (!recovery_break) {
      if (index == 0) {
        introduced.insert(entry.contributor_id);
      } else if (!introduced.contains(entry.contributor_id)) {
        return stop(
            ChainIssue::at_entry(IssueKind::NotIntroduced, index, entry.entry_id, entry.contributor_id));
      }
    }

    // 6. Contributor.
    const auto found = keys.find(entry.contributor_id);
    if (!found)
      return stop(ChainIssue::at_entry(IssueKind::ContributorNotInManifest, index, entry.entry_id,
                                       entry.contributor_id));

    // 7. Public key.
    const auto& key = keys.key(*found);
    if (!key) {
      return stop(ChainIssue::at_entry(IssueKind::InvalidPublicKey, index, entry.entry_id,
                                       entry.contributor_id, key.error().fmt()));
    }

    // 8. Entry hash.
    if (auto issue = hash_issue(entry, index, pre.hash)) return stop(std::move(*issue));

    // 9. Signature (checked beforehand: the contributor was found, its key decodes and the hash
    // matched, which is all the check depends on).
    if (pre.signature_fault)
      return stop(ChainIssue::at_entry(IssueKind::BadSignature, index, entry.entry_id,
                                       std::move(*pre.signature_fault)));

    // 10. Success.
    previous_hash = entry.entry_hash;
    report.head_entry_hash = entry.entry_hash;
    report.entries_verified = index + 1;
    next_index = index + 1;
    used[*found] = true;
    if (entry.key_rotation) introduced.insert(entry.key_rotation->new_contributor_id);
    if (recovery_break) report.recovery_breaks.push_back(index);
  }
  ahead.release(chunk.first_batch + (entries.size() + ChecksAhead::kBatch - 1) / ChecksAhead::kBatch);
}

ChainReport verify_chain(std::span<const Contributor> contributors, std::span<const LedgerEntry> entries,
                         unsigned threads) {
  ChainCheck check(contributors, threads);
  check.add(entries);
  return check.report();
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
