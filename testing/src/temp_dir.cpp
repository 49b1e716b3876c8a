/*
 * Creates and removes temporary folders, reads and writes whole files, and redirects TAMSEL_HOME
 * for a scope. File errors are recorded as non-fatal test failures, so the calling test runs on.
 */
#include "tamsel/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tamsel::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable string, which then holds the
  // real folder name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so that read-only fixtures are removed too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions are added before the iterator advances, so a folder that was unreadable can be
    // entered on the next increment.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // A bare name such as "a.txt" has no parent to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedTamselHome::ScopedTamselHome() {
  if (const char* old = std::getenv("TAMSEL_HOME")) {
    old_ = old;
    // Separates a variable set to an empty string from one that was not set.
    had_old_ = true;
  }
  setenv("TAMSEL_HOME", dir_.path().c_str(), 1);
}

// The body runs before dir_ is destroyed, so TAMSEL_HOME stops pointing at the folder before it is
// deleted.
ScopedTamselHome::~ScopedTamselHome() {
  if (had_old_) {
    setenv("TAMSEL_HOME", old_.c_str(), 1);
  } else {
    unsetenv("TAMSEL_HOME");
  }
}

}  // namespace tamsel::testing
