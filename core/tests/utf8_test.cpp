#include "tamsel/core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tamsel::core::utf8 {
namespace {

// ASCII is passed over several bytes at a time: a sequence that ends it must be judged at every
// position in and across those groups.
TEST(Utf8, ValidityAtEveryPosition) {
  const std::pair<std::string, bool> sequences[] = {
      {"\xC3\xA9", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false},
      {"\xC3", false},    {"\xC0\xAF", false},    {"\xED\xA0\x80", false},    {"\x80", false},
  };
  for (std::size_t at = 0; at < 20; ++at) {
    for (const auto& [sequence, valid] : sequences) {
      EXPECT_EQ(is_valid(std::string(at, 'a') + sequence + std::string(19 - at, 'b')), valid) << at;
      EXPECT_EQ(is_valid(std::string(at, 'a') + sequence), valid) << at;
    }
  }
}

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

TEST(Utf8, EscapeControlsKeepsALogLineOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"Song.rpp", "Song.rpp"},
      {"", ""},
      {"a\nWatching /etc for changes", "a\\nWatching /etc for changes"},
      {"cr\r tab\t nul", "cr\\r tab\\t nul"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"bell\x07 esc\x1b[31m del\x7f", "bell\\u{7} esc\\u{1b}[31m del\\u{7f}"},
      {"c1 \xC2\x85 \xC2\x9B", "c1 \\u{85} \\u{9b}"},      // NEL and CSI
      {"quotes \" and \\ stay", "quotes \" and \\ stay"},  // only controls change
      {"Bad\r\n[x] SessionSave", "Bad\\r\\n[x] SessionSave"},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x8E\xB5"},
      {"bad \xFF\xFE byte", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
  };
  for (const auto& [in, expected] : cases) {
    const std::string out = escape_controls(in);
    EXPECT_EQ(out, expected) << debug_quote(in);
    EXPECT_EQ(out.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace tamsel::core::utf8
