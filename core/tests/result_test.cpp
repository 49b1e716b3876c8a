#include "tamsel/core/result.hpp"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  TAMSEL_TRY_ASSIGN(x, parse_positive(v).context("failed to read the value"));
  return x * 2;
}

TEST(Result, ContextChainsOutermostFirst) {
  auto r = doubled(-1).context("failed to double");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "failed to double: failed to read the value: not positive");
  EXPECT_EQ(r.error().message, "failed to double");
  ASSERT_EQ(r.error().causes.size(), 2u);
}

TEST(Result, SuccessPassesThroughContext) {
  auto r = doubled(4).context("unused");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 8);
}

}  // namespace
}  // namespace tamsel
