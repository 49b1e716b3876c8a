/*
 * Calls load, store and delete with a NoCredentialStore and compares the whole error chain, not
 * just the failure, so the outer text, the ": " that joins it to the cause and the cause itself
 * must be the same for all three operations.
 */
#include "tamsel/core/keystore.hpp"

#include <gtest/gtest.h>

namespace keystore = tamsel::core::keystore;

namespace {

// A program given no credential store reads and writes none: every operation says so.
TEST(Keystore, WithoutAStoreEveryOperationSaysSo) {
  tamsel::core::NoCredentialStore none;
  const std::string cause = "No default store has been set, so cannot search or create entries";
  auto loaded = keystore::load_key(none, "c");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().chain(), "failed to access OS secure storage: " + cause);
  auto stored = keystore::store_key(none, "c", "k");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().chain(), "failed to access OS secure storage: " + cause);
  auto deleted = keystore::delete_key(none, "c");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().chain(), "failed to access OS secure storage: " + cause);
}

}  // namespace
