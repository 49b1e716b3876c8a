/*
 * Holds the plain and the secret variants of the base64 encoder and decoder to one set of tables,
 * so the two cannot drift apart in output, acceptance or error text. Decoding is strict: padding
 * must be present and unused bits zero, which leaves one accepted text for each byte string tested
 * here.
 */
#include "tamsel/core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace b64 = tamsel::core::base64;

namespace {

// The range constructor converts each char to an unsigned byte, so "\xfb" becomes 251 even where
// char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64, EncodesAndDecodesTheStandardExamples) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  // The last case reaches both non-alphanumeric symbols: fb ff splits into the six-bit groups 62,
  // 63 and 60, which are '+', '/' and '8', and one '=' fills the group of four.
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(b64::encode(bytes_of(plain)), text);
    auto decoded = b64::decode(text);
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, bytes_of(plain)) << text;
    auto secret = b64::decode_secret(text);
    ASSERT_TRUE(secret.ok());
    EXPECT_TRUE(secret->equals(bytes_of(plain)));
    EXPECT_EQ(b64::encode_secret(bytes_of(plain)).view(), text);
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::vector<std::uint8_t> data;
  // At the check, data holds n bytes, so lengths 0 to 299 cover each remainder modulo 3. Since 37
  // is odd, 256 consecutive pushes yield 256 different byte values.
  for (int n = 0; n < 300; ++n) {
    auto decoded = b64::decode(b64::encode(data));
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(*decoded, data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64, RefusesNonCanonicalTextsWithTheDecoderDescription) {
  const std::pair<std::string, std::string> cases[] = {
      // a stray line feed after a complete text
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      // URL-safe alphabet
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"_-__", "Invalid symbol 95, offset 0."},
      // a symbol outside the alphabet before the last group
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9vYmFy Zm9v", "Invalid symbol 32, offset 8."},
      // missing or misplaced padding
      {"Zm9vYg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9vYmE", "Invalid padding"},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"====", "Invalid symbol 61, offset 0."},
      // one symbol too many
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      // stray bits in the last symbol
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
  };
  // A bad symbol is reported ahead of a bad length: "Zm9v\n" has five characters but names the
  // line feed. In "Zh==" the 'h' is 33, binary 100001, whose low four bits belong to no byte and
  // must be zero; 'g', 32, passes.
  for (const auto& [text, description] : cases) {
    auto decoded = b64::decode(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error().message, description) << text;
    auto secret = b64::decode_secret(text);
    ASSERT_FALSE(secret.ok()) << text;
    EXPECT_EQ(secret.error().message, description) << text;
  }
}

TEST(Base64, EmptyTextIsEmptyBytes) {
  auto decoded = b64::decode("");
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(decoded->empty());
}

}  // namespace
