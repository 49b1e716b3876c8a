#include "tamsel/gui/model/characters_in_use.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "tamsel/core/utf8.hpp"

namespace tamsel::gui {
namespace {

// Whether the bytes [p, p + n) are all below 0x80 (eight at a time).
bool all_ascii(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    if ((w & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < n; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0x80) != 0) return false;
  }
  return true;
}

}  // namespace

bool CharacterSet::add(char32_t c) {
  if (c <= 0x7E) return false;
  const auto at = std::lower_bound(chars_.begin(), chars_.end(), c);
  if (at != chars_.end() && *at == c) return false;
  chars_.insert(at, c);
  return true;
}

bool CharacterSet::add_text(std::string_view text) {
  if (all_ascii(text.data(), text.size())) return false;
  bool added = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0x80) == 0) {
      ++i;
      continue;
    }
    if (core::utf8::valid_sequence_length(text, i) == 0) {
      ++i;
      continue;
    }
    added = add(core::utf8::decode(text, i)) || added;
  }
  return added;
}

bool CharacterSet::add_all(const std::vector<char32_t>& sorted) {
  if (std::includes(chars_.begin(), chars_.end(), sorted.begin(), sorted.end())) return false;
  std::vector<char32_t> merged;
  merged.reserve(chars_.size() + sorted.size());
  std::set_union(chars_.begin(), chars_.end(), sorted.begin(), sorted.end(), std::back_inserter(merged));
  chars_ = std::move(merged);
  return true;
}

bool CharacterSet::contains(char32_t c) const {
  return std::binary_search(chars_.begin(), chars_.end(), c);
}

std::vector<char32_t> characters_of_entries(const std::vector<core::LedgerEntry>& entries) {
  CharacterSet set;
  for (const auto& e : entries) {
    if (e.notes) set.add_text(*e.notes);
    if (e.daw_context && e.daw_context->daw_name) set.add_text(*e.daw_context->daw_name);
    for (const auto& ref : e.content_refs) set.add_text(ref.storage.local_path);
  }
  return set.characters();
}

}  // namespace tamsel::gui
