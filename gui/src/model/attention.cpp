#include "tamsel/gui/model/attention.hpp"

namespace tamsel::gui::overview {

AttentionSnapshot collect_attention(const std::vector<std::string>& /*ignored_found_paths*/) {
  // The attention rules come with the studio overview; until then nothing is listed.
  return {};
}

}  // namespace tamsel::gui::overview
