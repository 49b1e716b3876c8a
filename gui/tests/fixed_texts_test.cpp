// Texts the application shows as its own words, kept word for word: the side panel's "Open existing"
// hint, the found-folders card's line, and the certificate's tag in the evidence pack's list.
#include <gtest/gtest.h>

#include <string_view>

#include "features/overview/found_folders.hpp"
#include "features/pack_builder/pack_builder.hpp"
#include "features/sessions/session_list.hpp"

namespace tamsel::gui {
namespace {

TEST(FixedTexts, AreTheSystemsOwnWords) {
  EXPECT_EQ(session_list::kOpenExistingHover,
            "Point Tamsel at a folder that already has a signed history in it.");
  EXPECT_EQ(
      overview::kFoundIntro,
      "Session folders Tamsel recognized but isn't signing. Anything made in them has no record behind it.");
  // The certificate has two pages: a plain-language statement and the technical fingerprints.
  EXPECT_EQ(pack_builder::kCertificateTag, "2 pages");
}

}  // namespace
}  // namespace tamsel::gui
