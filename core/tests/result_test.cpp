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

Status refused(ErrorCode code) {
  return Error(code, "refused", {"why"});
}

Status passed_on(ErrorCode code) {
  TAMSEL_TRY(refused(code).context("failed to sign"));
  return {};
}

Result<int> passed_on_as_value(ErrorCode code) {
  TAMSEL_TRY(passed_on(code));
  return 1;
}

// A caller recognises a failure by its code however many callers wrapped it, in whichever way the
// error travelled, while the text reads as the chain always did.
TEST(Result, CodeSurvivesEveryContext) {
  for (ErrorCode code : {ErrorCode::Unspecified, ErrorCode::DamagedHistory, ErrorCode::ContributorsChanged}) {
    SCOPED_TRACE(static_cast<int>(code));
    const Error direct = refused(code).error();
    const Error by_value = direct.context("outer");
    const Error by_status = passed_on(code).context("failed to save").error();
    const Error by_result = passed_on_as_value(code).context("failed to save").error();
    for (const Error* e : {&direct, &by_value, &by_status, &by_result}) {
      EXPECT_EQ(e->code, code);
      EXPECT_TRUE(e->is(code));
    }
    EXPECT_EQ(by_value.chain(), "outer: refused: why");
    EXPECT_EQ(by_result.chain(), "failed to save: failed to sign: refused: why");
    EXPECT_EQ(by_result, by_status);
  }
}

// The text decides nothing: the same words without the code are another error.
TEST(Result, SameTextWithoutTheCodeIsAnotherError) {
  const Error coded(ErrorCode::DamagedHistory, "refused", {"why"});
  const Error plain("refused", {"why"});
  EXPECT_EQ(coded.chain(), plain.chain());
  EXPECT_FALSE(plain.is(ErrorCode::DamagedHistory));
  EXPECT_TRUE(plain.is(ErrorCode::Unspecified));
  EXPECT_NE(coded, plain);
}

TEST(Result, SuccessPassesThroughContext) {
  auto r = doubled(4).context("unused");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 8);
}

}  // namespace
}  // namespace tamsel
