/*
 * Classifies files by extension: it finds the DAW a session file belongs to, the content type of a
 * file, and the session files directly inside a folder. Extensions keep their case when taken from
 * a name and are lowered only at lookup, so the tables must stay in lower case. Having a DAW name
 * is what makes a file a session, both for its content type and for the folder listing.
 */
#include "tamsel/core/daw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "tamsel/core/error.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::core::daw {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kDaws = {{
    {"rpp", "Reaper"},
    {"als", "Ableton Live"},
    {"ardour", "Ardour"},
    {"ptx", "Pro Tools"},
    {"ptf", "Pro Tools"},
    {"logicx", "Logic Pro"},
    {"cpr", "Cubase"},
    {"reason", "Reason"},
    {"rns", "Reason"},
}};

constexpr std::array<std::string_view, 7> kAudio = {"wav", "aif", "aiff", "flac", "mp3", "m4a", "ogg"};
constexpr std::array<std::string_view, 2> kMidi = {"mid", "midi"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::span<const std::string_view> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  // The check matters for "..", whose last dot is at index 1 and would otherwise give an empty
  // extension.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A name whose only dot comes first has no extension: ".rpp" gives nothing, while "mix.v2.RPP"
  // gives "RPP" and "mix." gives an empty string.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return std::nullopt;
  return ext;
}

std::optional<std::string_view> daw_name_for_extension(std::string_view extension) {
  const std::string lower = ascii_lower(extension);
  for (const auto& [ext, name] : kDaws) {
    if (ext == lower) return name;
  }
  return std::nullopt;
}

ContentType content_type_for_extension(std::string_view extension) {
  const std::string lower = ascii_lower(extension);
  if (daw_name_for_extension(lower)) return ContentType::DawSession;
  if (contains(kAudio, lower)) return ContentType::AudioBounce;
  if (contains(kMidi, lower)) return ContentType::Midi;
  return ContentType::Other;
}

Result<std::vector<fs::path>> list_project_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return Error(fmt::format("failed to read project root {}", display_path(folder)),
                 {IoError::from_error_code(ec).text()});
  }
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = folder / it->path().filename();
    // Kept apart from `ec`, so that an entry whose status can't be had is skipped and doesn't fail
    // the whole listing.
    std::error_code st_ec;
    if (!fs::is_regular_file(fs::status(p, st_ec))) continue;
    const auto ext = extension_of(p);
    if (ext && daw_name_for_extension(*ext)) found.push_back(p);
  }
  // A failed increment makes the iterator equal to the end, which ends the loop like a normal
  // finish. This check keeps a partial list from being returned as complete.
  if (ec) return Error(IoError::from_error_code(ec).text());
  // Directory order is unspecified; sorting makes the result repeatable.
  std::stable_sort(found.begin(), found.end());
  return found;
}

}  // namespace tamsel::core::daw
