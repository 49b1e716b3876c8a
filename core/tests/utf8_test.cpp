#include "tamsel/core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tamsel::core::utf8 {
namespace {

TEST(Utf8, TrimWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE2\x80\x83", "x"},                                // no-break space, em space
      {"\xE3\x80\x80mix\xE2\x80\xA8\xC2\x85", "mix"},                // ideographic space, line separator, NEL
      {"\xE2\x80\x8Bzw\xE2\x80\x8B", "\xE2\x80\x8Bzw\xE2\x80\x8B"},  // zero-width space is not white space
      {" \xFF x \xFF ", "\xFF x \xFF"},                              // trimming stops at an invalid byte
      {" \x80", "\x80"},                                             // a stray continuation byte at the end
      {"x\xE2 \xE2\x80\x83", "x\xE2"},                               // a cut-off sequence before the blanks
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(trim_white_space(in), expected) << in;
}

// A log line shows every control character as an escape, so that a name cannot start a line of its
// own or move the terminal's cursor; everything else stays as it is.
TEST(Utf8, EscapeControlsForALogLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"Song.rpp", "Song.rpp"},
      {"Bad\nWARNING: forged.rpp", "Bad\\nWARNING: forged.rpp"},
      {"Bad\r\n[x] SessionSave", "Bad\\r\\n[x] SessionSave"},
      {std::string("tab\there, nul\0", 14), "tab\\there, nul\\0"},
      {"\x1b[31mred\x7f", "\\u{1b}[31mred\\u{7f}"},
      {"next line \xC2\x85 here", "next line \\u{85} here"},                 // C1 NEL
      {"caf\xC3\xA9 \"quoted\" C:\\dir", "caf\xC3\xA9 \"quoted\" C:\\dir"},  // left alone
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(escape_controls(in), expected) << debug_quote(in);
}

}  // namespace
}  // namespace tamsel::core::utf8
