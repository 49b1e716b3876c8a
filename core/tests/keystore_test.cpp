#include "tamsel/core/keystore.hpp"

#include <gtest/gtest.h>

namespace keystore = tamsel::core::keystore;

namespace {

// The core alone registers no credential store.
TEST(Keystore, WithoutAStoreEveryOperationSaysSo) {
  const std::string cause = "No default store has been set, so cannot search or create entries";
  auto loaded = keystore::load_key("c");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().chain(), "failed to access OS secure storage: " + cause);
  auto stored = keystore::store_key("c", "k");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().chain(), "failed to access OS secure storage: " + cause);
  auto deleted = keystore::delete_key("c");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().chain(), "failed to access OS secure storage: " + cause);
}

}  // namespace
