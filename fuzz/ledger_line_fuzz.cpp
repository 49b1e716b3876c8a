// Feeds arbitrary bytes to the ledger-line reader and to the ledger file reader. A line that reads
// must write back to a line that reads as the same entry, and its signing text written field by
// field must be the one the value tree gives; nothing may crash or read out of bounds.
// The same bytes as a file, when they are UTF-8, read only from their end, must give the last entry
// and the torn tail that the whole reader gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tamsel/core/canonical_json.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/ledger_entry.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/utf8.hpp"

using namespace tamsel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto entry = LedgerEntry::deserialize(text);
  if (entry.ok()) {
    const std::string line = entry->serialize();
    auto again = LedgerEntry::deserialize(line);
    if (!again.ok() || !(*again == *entry) || again->serialize() != line) __builtin_trap();
    const std::string signing = canonical_json::entry_signing_text(*entry);
    auto canonical_again = canonical_json::canonicalize(signing);
    if (!canonical_again.ok() || *canonical_again != signing) __builtin_trap();
    if (canonical_json::entry_signing_text_of_tree(*entry) != signing) __builtin_trap();
  }

  auto ledger = store::read_ledger_text(text, "ledger.jsonl");
  if (ledger.ok()) {
    for (const auto& e : ledger->entries) {
      if (!LedgerEntry::deserialize(e.serialize()).ok()) __builtin_trap();
    }
    if (ledger->torn_tail && (text.empty() || text.back() == '\n')) __builtin_trap();
  } else if (ledger.error().kind != CoreErrorKind::MalformedLedgerLine || ledger.error().line == 0) {
    __builtin_trap();
  }

  static const int fd = ::memfd_create("ledger", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    __builtin_trap();
  }
  auto end = store::read_ledger_end(fd, "ledger.jsonl");
  if (ledger.ok() && utf8::is_valid(text)) {
    if (!end.ok() || end->unreadable || end->size != size) __builtin_trap();
    if (ledger->entries.empty() ? end->last.has_value()
                                : !(end->last && *end->last == ledger->entries.back())) {
      __builtin_trap();
    }
    if (ledger->torn_tail.has_value() != end->torn_raw.has_value()) __builtin_trap();
    if (ledger->torn_tail &&
        (*end->torn_raw != ledger->torn_tail->raw || end->torn_error != ledger->torn_tail->error)) {
      __builtin_trap();
    }
  }
  return 0;
}
