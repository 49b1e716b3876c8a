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

}  // namespace
}  // namespace tamsel::core::utf8
