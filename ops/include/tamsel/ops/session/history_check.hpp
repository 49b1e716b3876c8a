// Re-verifying signed histories, one session or every registered one, and remembering the outcome
// in each project's config.json.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tamsel/core/clock.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/result.hpp"
#include "tamsel/core/store.hpp"
#include "tamsel/core/verify.hpp"

namespace tamsel::ops {

// What a check of every registered session found.
struct SweepSummary {
  // (display name, problem text) for every session whose chain failed, in registry order.
  std::vector<std::pair<std::string, std::string>> failures;
  std::uint64_t sessions_verified = 0;     // opened and verified, failed ones included
  std::uint64_t sessions_unreachable = 0;  // could not be opened

  friend bool operator==(const SweepSummary&, const SweepSummary&) = default;
};

// "Problem found at save #{}: {}" for a report with an issue (the failing entry's 1-based number
// and the text); empty for a clean report.
std::string problem_text(const core::ChainReport& report);

// Sets the configuration's verification history from the report (the time `clock` shows, ok or not, the
// problem text) and stores those three fields in the project's config.json, on the file as it is now under
// its lock (the rest of the file stays as another writer may have left it). A failed write is
// dropped: the in-memory configuration keeps the new values.
void record_verification(core::ProjectConfig& config, const core::ProjectPaths& paths,
                         const core::ChainReport& report, const core::Clock& clock = core::system_clock());

// A session's history verified and its outcome not recorded yet: the session's files, its
// configuration as opened and the report.
struct VerifiedHistory {
  core::ProjectPaths paths;
  core::ProjectConfig config;
  core::ChainReport report;
};

// check_history without recording the outcome. Once `unwanted` is set it reads the rest of the
// ledger through without verifying it: its report is then not the history's.
Result<VerifiedHistory> verify_history(const std::filesystem::path& folder,
                                       const std::atomic<bool>* unwanted = nullptr);

// Opens the session, verifies its chain and records the outcome. Fails only when the session
// cannot be opened; a broken chain is a report with an issue. The ledger is read and verified in
// chunks, each let go once checked, so that the check holds a few chunks of a history however long
// it is; its report and its errors are those of verifying the whole opened project's entries.
Result<core::ChainReport> check_history(const std::filesystem::path& folder,
                                        const core::Clock& clock = core::system_clock());

// Checks every registered session in registry order (a listed-twice session twice). Never fails:
// an unreadable registry is an empty sweep, a session that does not open is counted unreachable.
SweepSummary check_everything(const core::Clock& clock = core::system_clock());

}  // namespace tamsel::ops
