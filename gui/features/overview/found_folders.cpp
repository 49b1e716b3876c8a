/*
 * Finds session folders that lie next to tracked ones. The registry entries yield two sets:
 * resolved paths of the tracked folders, to recognize them under any spelling, and their parent
 * folders, to be listed. Listing runs on the calling thread and collects candidates, which
 * examine() then tests in parallel. The accepted ones are sorted by name, and their number feeds
 * the count that coverage is measured against.
 */
#include "features/overview/found_folders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "tamsel/core/daw.hpp"
#include "tamsel/core/error.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/gui/model/parallel_for.hpp"
#include "tamsel/gui/model/texts.hpp"

namespace tamsel::gui::overview {
namespace {

namespace fs = std::filesystem;

// The newest modification time among `files` (links followed); none when none could be read.
std::optional<core::timestamp::Instant> newest_change(const std::vector<fs::path>& files) {
  std::optional<core::timestamp::Instant> newest;
  for (const auto& f : files) {
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) continue;
    const core::timestamp::Instant t{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 0};
    if (!newest || t.compare(*newest) > 0) newest = t;
  }
  return newest;
}

// The subfolder `candidate` of a parent folder, when it is an untracked session folder.
std::optional<FoundFolder> examine(const fs::path& candidate, const std::set<fs::path>& tracked,
                                   const std::unordered_set<std::string>& ignored, const core::Clock& clock) {
  std::error_code ec;
  if (!fs::is_directory(candidate, ec)) return std::nullopt;  // follows links
  // The display text is what the ignore list holds, so it is compared as it is, before links are
  // resolved.
  std::string shown = core::display_path(candidate);
  if (ignored.count(shown) != 0) return std::nullopt;
  // Resolving links makes a link to a tracked folder equal to that folder, so it isn't offered as
  // a new one.
  const fs::path real = fs::canonical(candidate, ec);
  if (ec || tracked.count(real) != 0) return std::nullopt;
  auto files = core::daw::list_project_files(candidate);
  // A folder without project files is not a session; one that can't be listed is treated alike.
  if (!files.ok() || files->empty()) return std::nullopt;

  FoundFolder f;
  // The DAW comes from the first file listed, while the time below is the newest among all files,
  // so the two may stem from different files. An unknown extension leaves the DAW empty.
  if (auto ext = core::daw::extension_of(files->front())) {
    if (auto daw = core::daw::daw_name_for_extension(*ext)) f.daw = std::string(*daw);
  }
  if (auto t = newest_change(*files)) {
    f.last_touched = widgets::format_relative_time(core::timestamp::format_rfc3339(*t), clock);
  } else {
    f.last_touched = "unknown time";
  }
  f.name = core::display_path(candidate.filename());
  // Moved only here, after the last use of the text.
  f.path = std::move(shown);
  return f;
}

}  // namespace

FoundScan scan_found_folders(const std::vector<core::RegistryEntry>& entries,
                             const std::vector<std::string>& ignored_found_paths, const core::Clock& clock,
                             unsigned threads) {
  FoundScan scan;
  std::set<fs::path> tracked;
  std::set<fs::path> roots;
  for (const auto& e : entries) {
    const fs::path folder(e.project_path);
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    // A tracked folder that is gone can't be resolved and is left out here, but its parent is
    // still scanned below.
    if (!ec) tracked.insert(std::move(real));
    const fs::path parent = folder.parent_path();
    // A relative parent would depend on the working directory, so it is skipped. The set lists a
    // parent shared by several sessions once.
    if (parent.is_absolute()) roots.insert(parent);
  }
  const std::unordered_set<std::string> ignored(ignored_found_paths.begin(), ignored_found_paths.end());

  // Every subfolder candidate, root by root in listing order.
  std::vector<fs::path> candidates;
  // Remembers which parents could be opened, for the coverage decision at the end.
  std::set<fs::path> listable;
  for (const auto& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    listable.insert(root);
    // Stepping with increment(ec) keeps a read error from throwing as ++ would. Candidates read
    // before the error are kept, and the parent still counts as listable.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      candidates.push_back(it->path());
    }
  }

  // One slot per candidate lets the threads write without a lock and keeps the listing order.
  std::vector<std::optional<FoundFolder>> examined(candidates.size());
  parallel_for(candidates.size(), threads,
               [&](std::size_t i) { examined[i] = examine(candidates[i], tracked, ignored, clock); });
  for (auto& f : examined) {
    if (f) scan.found.push_back(std::move(*f));
  }
  // Folders of the same name under different parents keep the order of their parents.
  std::stable_sort(scan.found.begin(), scan.found.end(),
                   [](const FoundFolder& a, const FoundFolder& b) { return a.name < b.name; });

  for (const auto& e : entries) {
    const fs::path parent = fs::path(e.project_path).parent_path();
    if (parent.is_absolute() && listable.count(parent) != 0) {
      scan.coverage_available = true;
      // Counts all entries, also those whose folder is missing: 3 tracked sessions and 1 found
      // folder give 4. One listable parent is enough, hence the break.
      scan.compared_folders = entries.size() + scan.found.size();
      break;
    }
  }
  return scan;
}

}  // namespace tamsel::gui::overview
