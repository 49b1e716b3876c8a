// The carried icon and the decoder that turns a PNG into the notification area's pixels.
#include "tamsel/tray/icon_image.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tamsel::tray {
namespace {

TEST(IconImage, CarriedImageIsTheAssetDecoded) {
  auto icon = load_icon();
  ASSERT_TRUE(icon.ok()) << icon.error().chain();
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  // The file in the repository decodes to the same pixels: the build carries the current asset.
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/tray/assets/tray-icon.png", std::ios::binary);
  const std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  auto from_file = decode_icon(png);
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_file->argb, icon->argb);
  // Alpha first: the corner is transparent, the amber seal at (190, 170) opaque.
  const std::size_t seal = (170 * 256 + 190) * 4;
  EXPECT_EQ(icon->argb[3], 0);
  EXPECT_EQ(std::vector<std::uint8_t>(icon->argb.begin() + seal, icon->argb.begin() + seal + 4),
            (std::vector<std::uint8_t>{0xFF, 0xF2, 0xA3, 0x3A}));
}

TEST(IconImage, NotAnImage) {
  const std::vector<unsigned char> cases[] = {
      {}, {'G', 'I', 'F', '8'}, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}};
  for (const auto& bytes : cases) {
    auto icon = decode_icon(bytes);
    ASSERT_FALSE(icon.ok());
    EXPECT_EQ(icon.error().message, "failed to decode the icon image");
    EXPECT_EQ(icon.error().causes.size(), 1u);
  }
}

}  // namespace
}  // namespace tamsel::tray
