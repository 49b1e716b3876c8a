/*
 * Turns recorded text (titles, timestamps, paths, ids) into names that can be used in a pack, or
 * refuses it. pack_folder_name joins the output of title_slug to a checked date, and
 * pack_copy_name tests what last_path_component returns. Titles go through ICU, so letters and
 * digits of other scripts survive. Error messages pass recorded text through lossy_utf8 first, so
 * they stay valid UTF-8. The functions share no state and do not touch the disk.
 */
#include "tamsel/cli/evidence_pack.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace tamsel::ops::evidence_pack {

namespace {

// Wider than letters and decimal digits: the number categories also let through characters such as
// "²" and "½".
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_hex(char c, bool lowercase_only) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowercase_only && c >= 'A' && c <= 'F');
}

bool is_calendar_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = 0; i < lengths[p]; ++i) {
      const char c = s[starts[p] + i];
      if (c < '0' || c > '9') return false;
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  const int year = parts[0];
  const int month = parts[1];
  const int day = parts[2];
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gets 29 days in leap years only: 2024-02-29 passes, while 1900-02-29 fails because
  // 1900 divides by 100 but not by 400.
  const int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= last;
}

// Replaces every ill-formed UTF-8 sequence by U+FFFD.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past at least one byte and makes c negative for an ill-formed sequence, so
    // the loop ends and well-formed bytes are copied unchanged.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace

std::string title_slug(const std::optional<std::string>& title) {
  const std::string_view source = title ? std::string_view(*title) : std::string_view("session");
  icu::UnicodeString lower =
      icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size())));
  // The root locale keeps the slug independent of the user's language; under Turkish rules "I"
  // would not become a plain "i".
  lower.toLower(icu::Locale::getRoot());

  // Non-alphanumeric characters separate pieces; empty pieces vanish.
  std::string slug;
  std::string piece;
  // Ends the current piece. The separator is added only between two non-empty pieces, so "My Song
  // (v2)" becomes "my-song-v2" with no dash at the end.
  const auto flush = [&] {
    if (piece.empty()) return;
    if (!slug.empty()) slug += '-';
    slug += piece;
    piece.clear();
  };
  for (std::int32_t i = 0; i < lower.length();) {
    const UChar32 c = lower.char32At(i);
    // Characters outside the basic plane take two UTF-16 units, so the step depends on the
    // character.
    i += U16_LENGTH(c);
    if (c == '-' || !is_alphanumeric(c)) {
      flush();
      continue;
    }
    icu::UnicodeString(c).toUTF8String(piece);
  }
  flush();
  return slug.empty() ? std::string("session") : slug;
}

Result<std::string> pack_folder_name(const std::optional<std::string>& title,
                                     std::string_view timestamp_local) {
  // substr shortens the view when the text has fewer than ten bytes, and the length test in
  // is_calendar_date then refuses it.
  const std::string_view date = timestamp_local.substr(0, 10);
  if (!is_calendar_date(date)) {
    return Error(fmt::format("the take's time {:?} does not begin with a date (YYYY-MM-DD)",
                             lossy_utf8(timestamp_local)));
  }
  return fmt::format("{}_{}_evidence", title_slug(title), date);
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!is_hex(c, true)) return false;
  }
  return true;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // Hyphens are required at these four positions and hex digits of either case elsewhere; the
    // UUID's version digits are not checked.
    if (hyphen ? text[i] != '-' : !is_hex(text[i], false)) return false;
  }
  return true;
}

std::string last_path_component(std::string_view local_path) {
  std::string_view last;
  std::size_t start = 0;
  // Empty and "." components are skipped, so "/music/song/" and "/music/song/." both give "song".
  // The bound includes size() because a trailing "/" leaves start there, where substr is still
  // valid.
  while (start <= local_path.size()) {
    std::size_t end = local_path.find('/', start);
    if (end == std::string_view::npos) end = local_path.size();
    const std::string_view component = local_path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  // A final ".." names a parent folder, not an entry, so "a/.." yields empty text rather than "a".
  if (last == "..") return {};
  return lossy_utf8(last);
}

Result<std::string> pack_copy_name(std::string_view local_path) {
  std::string name = last_path_component(local_path);
  // Paths such as "/" or "a/.." arrive here as empty text. A NUL passes through
  // last_path_component and would cut the name short in C file calls.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return Error(
        fmt::format("the recorded path {:?} does not end in a plain file name", lossy_utf8(local_path)));
  }
  return name;
}

}  // namespace tamsel::ops::evidence_pack
