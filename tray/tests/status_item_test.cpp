// Labels as the menu protocol reads them.
#include "tamsel/tray/status_item.hpp"

#include <gtest/gtest.h>

namespace tamsel::tray {
namespace {

TEST(MenuLabel, UnderscoresAreShownNotTakenForAccessKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"Open Quaverlyn", "Open Quaverlyn"},
      {"my_song — 2 takes", "my__song — 2 takes"},
      {"__init__", "____init____"},
      {"_", "__"},
      {"", ""},
  };
  for (const auto& [text, label] : cases) EXPECT_EQ(menu_label(text), label);
}

}  // namespace
}  // namespace tamsel::tray
