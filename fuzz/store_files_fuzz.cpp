// Feeds arbitrary bytes to the readers of the store's files (manifest, configuration, registry,
// pointer, key backup) and to the value reader behind the canonical form. The first byte picks
// the reader. Whatever reads must write back to a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tamsel/core/canonical_json.hpp"
#include "tamsel/core/config.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/key_backup_file.hpp"
#include "tamsel/core/manifest.hpp"
#include "tamsel/core/pointer.hpp"
#include "tamsel/core/registry.hpp"

using namespace tamsel::core;

namespace {

template <typename T>
void round_trip(std::string_view text) {
  auto record = T::deserialize(text);
  if (!record.ok()) {
    if (record.error().message.find(" at line ") == std::string::npos) __builtin_trap();
    return;
  }
  const std::string written = record->serialize();
  auto again = T::deserialize(written);
  if (!again.ok() || !(*again == *record) || again->serialize() != written) __builtin_trap();
}

void canonical(std::string_view text) {
  auto once = canonical_json::canonicalize(text);
  if (!once.ok()) return;
  auto twice = canonical_json::canonicalize(*once);
  if (!twice.ok() || *twice != *once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      round_trip<WorkManifest>(text);
      break;
    case 1:
      round_trip<ProjectConfig>(text);
      break;
    case 2:
      round_trip<Registry>(text);
      break;
    case 3:
      round_trip<ProjectPointer>(text);
      break;
    case 4:
      round_trip<KeyBackupFile>(text);
      break;
    default:
      canonical(text);
      break;
  }
  return 0;
}
