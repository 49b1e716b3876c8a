// Following a ledger: reading it one line at a time from any line on, for long-lived readers that
// keep only what they need of each entry (a watcher's newest fingerprints), so that their memory
// does not grow with the history, and that afterwards read only what was appended since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "tamsel/core/error.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/ledger_reader.hpp"

namespace tamsel::core::store {

// Where a line of the ledger starts: its byte offset and its 1-based line number.
struct LedgerPlace {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  friend bool operator==(const LedgerPlace&, const LedgerPlace&) = default;
};

struct LedgerFollow {
  // Just past the last line read whole: where the next read goes on.
  LedgerPlace end;
  // An unterminated last line that does not read, left where it is.
  std::optional<TornTail> torn_tail;
};

// Reads the ledger at `path` from `from` (the start of a line) to its end and hands every entry, with
// where its line starts, to `visit`, in file order, exactly as read_ledger reads them: blank lines are skipped, a carriage
// return before the line feed is dropped, and an unterminated last line that does not read is the
// torn tail. Holds one line at a time. A missing file, or one that ends at `from`, holds nothing.
// Errors as read_ledger's: Io (also for a line that is not UTF-8) and MalformedLedgerLine.
CoreResult<LedgerFollow> follow_ledger(const std::filesystem::path& path, LedgerPlace from,
                                       const std::function<void(LedgerEntry&&, LedgerPlace)>& visit);

}  // namespace tamsel::core::store
