// Test helpers: a temporary folder removed at the end of the test.
#pragma once

#include <filesystem>
#include <string>

namespace tamsel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` (creating parent folders), replacing any old file.
void write_file(const std::filesystem::path& path, const std::string& content);
// Reads a whole file; fails the current test when it cannot.
std::string read_file(const std::filesystem::path& path);

// Points TAMSEL_HOME at a fresh temporary folder for the life of this object.
class ScopedTamselHome {
 public:
  ScopedTamselHome();
  ~ScopedTamselHome();
  ScopedTamselHome(const ScopedTamselHome&) = delete;
  ScopedTamselHome& operator=(const ScopedTamselHome&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_;
  bool had_old_ = false;
};

}  // namespace tamsel::testing
