/*
 * Checks that secret buffers give up their content when moved from or taken, and that comparing,
 * shrinking and cloning cover exactly the bytes still held.
 */
#include "tamsel/core/secret.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using tamsel::core::SecretBytes;
using tamsel::core::SecretText;

namespace {

TEST(Secret, MovesLeaveTheSourceEmptyAndKeepTheContent) {
  SecretText a("c2DdviR4FSynjSU0QRf4");
  SecretText b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.view(), "c2DdviR4FSynjSU0QRf4");
  SecretText c;
  c = std::move(b);
  EXPECT_EQ(c.view(), "c2DdviR4FSynjSU0QRf4");
  EXPECT_TRUE(c.equals("c2DdviR4FSynjSU0QRf4"));
  // Same length with only the last character changed, so a comparison that stops early is caught;
  // the four-character prefix after it must fail too.
  EXPECT_FALSE(c.equals("c2VjcmV0IGtleSB0ZXh1"));
  EXPECT_FALSE(c.equals("c2Vj"));
}

TEST(Secret, TakeWipesTheSourceString) {
  std::string source = "a secret key text that is longer than the small-string buffer";
  const char* buffer = source.data();
  // Read before take(), since source has size 0 afterwards and the loop below would check nothing.
  const std::size_t length = source.size();
  SecretText taken = SecretText::take(source);
  EXPECT_EQ(taken.view(), "a secret key text that is longer than the small-string buffer");
  EXPECT_TRUE(source.empty());
  // The string keeps its heap buffer after clear(); every byte of the old content is zero.
  ASSERT_EQ(source.data(), buffer);
  for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

TEST(Secret, ShrinkKeepsThePrefix) {
  const std::uint8_t data[] = {1, 2, 3, 4, 5};
  SecretBytes bytes(data, 5);
  bytes.shrink(3);
  EXPECT_EQ(bytes.size(), 3u);
  const std::uint8_t prefix[] = {1, 2, 3};
  EXPECT_TRUE(bytes.equals(prefix));
  SecretBytes copy = bytes.clone();
  EXPECT_TRUE(copy.equals(prefix));
  // The clone holds 1, 2, 3 in its own storage, so clearing the original must not reach it.
  bytes.clear();
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(copy.equals(prefix));
}

}  // namespace
