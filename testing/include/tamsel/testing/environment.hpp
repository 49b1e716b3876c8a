// Test helpers for the process environment: environment variables set for a scope, and small
// stand-in programs written into a test's folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::testing {

// Sets (or, given a null value, unsets) an environment variable for the life of the object, then
// puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Makes `dir` the working directory for the life of the object, then goes back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// Writes a shell script (`body` after a "#!/bin/sh" line) to `path` and makes it executable.
void write_script(const std::filesystem::path& path, const std::string& body);

// Copies the program `from` to `to` (creating its folder) and makes the copy executable.
void copy_program(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tamsel::testing
