// The tray's icon: a PNG of our own carried inside the program, decoded into the pixels the
// notification-area protocol takes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tamsel/core/result.hpp"

namespace tamsel::tray {

// An image as ARGB32 in network byte order: four bytes per pixel (alpha, red, green, blue), rows
// from top to bottom, with straight (not premultiplied) alpha.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// Decodes a PNG (any colour type) into 8-bit pixels. Errors: "failed to decode the icon image"
// with the decoder's reason.
Result<IconImage> decode_icon(std::span<const unsigned char> png);

// The carried image, decoded.
Result<IconImage> load_icon();

}  // namespace tamsel::tray
