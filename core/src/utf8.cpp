/*
 * Checks, decodes, encodes and escapes UTF-8 text held as plain bytes. The sequence check is the
 * base: functions that accept arbitrary bytes ask it before decoding, since the decoder itself
 * checks nothing. Where it finds no valid sequence, the lossy and escaping functions write one
 * replacement character and skip the broken part, while the validity and blank tests answer false.
 * Conversion to UTF-16 skips the check and needs valid input.
 */
#include "tamsel/core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tamsel::core::utf8 {

// Returns 1 to 4, or 0 when no complete valid sequence starts at `i`, which includes the end of
// the text.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
  const auto n = s.size();
  if (i >= n) return 0;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Starts at C2 because C0 and C1 could only encode ASCII in two bytes. Lone continuation bytes
  // and F5 to FF match no range and end at 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    const auto b1 = byte(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const auto b1 = byte(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool is_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight bytes at a time while they are all ASCII, as nearly all of the store's texts are.
    std::uint64_t word = 0;
    // Runs only while eight whole bytes remain, so the copy never reads past the end; a shorter
    // tail is checked singly below.
    while (i + sizeof word <= s.size()) {
      std::memcpy(&word, s.data() + i, sizeof word);
      // The mask picks the top bit of each byte, which is set only outside ASCII.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += sizeof word;
    }
    if (i >= s.size()) break;
    // The word that stopped the loop may begin with ASCII bytes; these are passed one at a time
    // until the non-ASCII byte is reached.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto len = valid_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

// Length of the longest prefix at `i` that could still start a valid sequence (a "maximal
// subpart"), at least 1; used so that one replacement character stands for each such part.
std::size_t invalid_prefix_length(std::string_view s, std::size_t i) {
  const auto n = s.size();
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  // Limits for the second byte, narrowed below for the lead bytes where the full range would allow
  // overlong forms, surrogates or values above U+10FFFF. F0 9F 98 before an A gives 3, one
  // replacement; E0 80 gives 1 and then 1 again, two replacements.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (std::size_t j = 0; j < need; ++j) {
    if (i + k >= n) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (j == 0 ? (b < lo || b > hi) : ((b & 0xC0) != 0x80)) break;
    ++k;
  }
  return k;
}

}  // namespace

// Valid text comes back unchanged. The skip after a fault is at least one byte, so the loop always
// ends.
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto len = valid_sequence_length(s, i);
    if (len > 0) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_prefix_length(s, i);
    }
  }
  return out;
}

// Needs a complete valid sequence at `i`, as neither bounds nor continuation bytes are checked.
// Moves `i` past it. E2 82 AC gives 2 << 12 | 2 << 6 | 2C, which is U+20AC.
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k]) & 0x3F); };
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if (b0 < 0xE0) {
    char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(i + 1);
    i += 2;
    return c;
  }
  if (b0 < 0xF0) {
    char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(i + 1) << 6) | byte(i + 2);
    i += 3;
    return c;
  }
  char32_t c =
      (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(i + 1) << 12) | (byte(i + 2) << 6) | byte(i + 3);
  i += 4;
  return c;
}

// The inverse of decode. Surrogates and values above U+10FFFF are not refused, so the caller must
// pass a real scalar value.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t c = decode(s, i);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // Splits the 20 bits left after the subtraction into a surrogate pair: U+1F600 leaves F600,
      // giving D83D and DE00.
      const char32_t v = c - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

namespace {

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Appends `s` with line feeds, carriage returns, tabs and NULs written as \n, \r, \t and \0, every
// other scalar for which `escape` holds as \u{hex}, each maximal invalid sequence as U+FFFD, and,
// when `quoted`, the double quote and the backslash escaped by a backslash.
void append_escaped(std::string& out, std::string_view s, bool (*escape)(char32_t), bool quoted) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Kept because decode moves `i`; a character that needs no escape is copied as its original
    // bytes from here.
    const std::size_t start = i;
    if (valid_sequence_length(s, i) == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid_prefix_length(s, i);
      continue;
    }
    const char32_t c = decode(s, i);
    switch (c) {
      case '"':
        out += quoted ? "\\\"" : "\"";
        break;
      case '\\':
        out += quoted ? "\\\\" : "\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        // Asked only for characters not handled above, so the callback has no say over quotes,
        // backslashes or the short escapes.
        if (escape(c)) {
          static constexpr char kHex[] = "0123456789abcdef";
          std::string hex;
          for (char32_t v = c; v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
          out += "\\u{" + hex + "}";
        } else {
          out.append(s, start, i - start);
        }
    }
  }
}

}  // namespace

// Adds to what `out` already holds. The callback chooses which further characters become hex
// escapes.
void append_debug(std::string& out, std::string_view s, bool (*escape)(char32_t)) {
  out += '"';
  append_escaped(out, s, escape, true);
  out += '"';
}

std::string debug_quote(std::string_view s) {
  std::string out;
  append_debug(out, s, is_control);
  return out;
}

// Backslashes stay single here, so a real line feed and a typed backslash with n look alike in the
// result; it is for display, not for reading back.
std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_escaped(out, s, is_control, false);
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Empty text counts as blank; invalid bytes do not.
bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (valid_sequence_length(s, i) == 0) return false;
    if (!is_white_space(decode(s, i))) return false;
  }
  return true;
}

// Returns a view into the caller's bytes, empty when all is white space. Invalid bytes at either
// end stop the trimming and are kept.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    // A copy, since decode advances it even when the character turns out not to be white space and
    // must stay.
    std::size_t i = begin;
    const std::size_t len = valid_sequence_length(s, i);
    if (len == 0 || !is_white_space(decode(s, i))) break;
    begin += len;
  }
  // From the back: step over continuation bytes to the start of the last character.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    // The sequence must end exactly at `end`. For an A followed by a stray 80, the step back lands
    // on the A, whose length 1 is not 2, so trimming stops.
    if (valid_sequence_length(s, i) != end - start) break;
    if (!is_white_space(decode(s, i))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace tamsel::core::utf8
