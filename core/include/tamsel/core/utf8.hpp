// UTF-8 helpers shared by the JSON module, the error texts and the ledger reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::core::utf8 {

// Length of the valid UTF-8 sequence starting at `s[i]`, or 0 when the bytes there are not one
// (overlong forms, surrogates and values above U+10FFFF are invalid). Never reads past `s`.
std::size_t valid_sequence_length(std::string_view s, std::size_t i);

// Whether the whole text is valid UTF-8.
bool is_valid(std::string_view s);

// The text with every maximal invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

// Decodes the scalar at `s[i]` (which must be valid) and advances `i` past it.
char32_t decode(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t c);

// The UTF-16 code units of a valid UTF-8 text (scalars above U+FFFF as surrogate pairs).
std::u16string to_utf16(std::string_view s);

// Appends the text in double quotes, with quote, backslash, \n, \r, \t, \0 escaped by a backslash,
// every other scalar for which `escape` holds as \u{hex}, and each maximal invalid sequence as
// U+FFFD (the diagnostic form of a text).
void append_debug(std::string& out, std::string_view s, bool (*escape)(char32_t));

// The diagnostic form of a text (see `append_debug`) escaping the C0 and C1 control characters.
std::string debug_quote(std::string_view s);

// The text fit for one line of a log: each C0 and C1 control character (DEL included) written as
// \n, \r, \t, \0 or \u{hex}, each maximal invalid sequence as U+FFFD, everything else as it is.
// A name holding a line feed can then never start a line of its own.
std::string escape_controls(std::string_view s);

// Whether `c` has Unicode's White_Space property.
bool is_white_space(char32_t c);

// Whether the text is valid UTF-8 made only of white space (true for an empty text).
bool is_blank(std::string_view s);

// The text without Unicode white space at either end. Trimming stops at an invalid byte from either
// side; such bytes stay as they are.
std::string_view trim_white_space(std::string_view s);

}  // namespace tamsel::core::utf8
