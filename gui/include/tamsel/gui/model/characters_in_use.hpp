// Sets of characters of texts, and the characters of a session's history.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tamsel/core/ledger_entry.hpp"

namespace tamsel::gui {

// A set of characters above U+007E (printable ASCII is always baked, control characters never
// drawn), in ascending order.
class CharacterSet {
 public:
  // Adds every character of the UTF-8 `text` above U+007E; malformed bytes are skipped. Returns
  // whether any was new.
  bool add_text(std::string_view text);
  bool add(char32_t c);
  // Adds every character of `sorted` (ascending).
  bool add_all(const std::vector<char32_t>& sorted);
  [[nodiscard]] bool contains(char32_t c) const;
  [[nodiscard]] const std::vector<char32_t>& characters() const { return chars_; }
  [[nodiscard]] std::size_t size() const { return chars_.size(); }

 private:
  std::vector<char32_t> chars_;
};

// The characters of the texts a session's history shows: descriptions, file paths and DAW names.
// One pass over the entries, made where the history is indexed (a worker).
std::vector<char32_t> characters_of_entries(const std::vector<core::LedgerEntry>& entries);

}  // namespace tamsel::gui
