/*
 * Decodes a PNG with stb_image into four bytes per pixel, in the alpha-first order that the tray
 * item's pixmap uses.
 */
#include "tamsel/tray/icon_image.hpp"

#include <stb_image.h>

#include <climits>
#include <memory>

namespace tamsel::tray {

// The bytes of tray/assets/tray-icon.png, embedded at build time.
extern const unsigned char tray_icon_png[];
extern const std::size_t tray_icon_png_size;

Result<IconImage> decode_icon(std::span<const unsigned char> png) {
  // stb_image takes the length as an int, so a larger size would change in the cast below.
  if (png.size() > static_cast<std::size_t>(INT_MAX)) {
    return Error("failed to decode the icon image", {"the image is too large"});
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // Asking for 4 channels gives RGBA whatever the file holds, so the stride of 4 below holds for
  // grey or opaque images too.
  std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4),
      stbi_image_free);
  if (!rgba) return Error("failed to decode the icon image", {stbi_failure_reason()});
  IconImage icon;
  icon.width = width;
  icon.height = height;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  icon.argb.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const stbi_uc* px = rgba.get() + i * 4;
    std::uint8_t* out = icon.argb.data() + i * 4;
    // RGBA 10, 20, 30, 255 becomes 255, 10, 20, 30.
    out[0] = px[3];
    out[1] = px[0];
    out[2] = px[1];
    out[3] = px[2];
  }
  return icon;
}

Result<IconImage> load_icon() {
  return decode_icon({tray_icon_png, tray_icon_png_size});
}

}  // namespace tamsel::tray
