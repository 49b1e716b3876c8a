/*
 * Changes environment variables and the working directory for a scope, restoring them on
 * destruction, and puts executable files in place for tests.
 */
#include "tamsel/testing/environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::testing {

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}

// A null `value` unsets the variable for the scope. The old value is copied first, because setenv
// may invalidate the pointer getenv returned.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  // The error_code overload keeps the destructor from throwing when the old folder is gone.
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

void copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  // Without copy options, copy_file throws if `to` already exists.
  std::filesystem::copy_file(from, to);
  EXPECT_EQ(::chmod(to.c_str(), 0755), 0) << to;
}

}  // namespace tamsel::testing
