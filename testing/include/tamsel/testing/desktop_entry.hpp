// Test helpers: read a desktop entry's keys the way the desktop does (the key file's string rules;
// for Exec, then field codes and the Exec key's quoting). Header-only: it needs GLib, which only the
// tests that include it link.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::testing {

// A key of a desktop entry's main group as the desktop reads it; nothing when it is not there.
inline std::optional<std::string> desktop_key(const std::filesystem::path& file, const char* key) {
  GKeyFile* kf = g_key_file_new();
  std::optional<std::string> value;
  if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr)) {
      value = v;
      g_free(v);
    }
  }
  g_key_file_free(kf);
  return value;
}

// The program and arguments of `file`'s Exec key; fails the current test when it cannot be read.
inline std::vector<std::string> desktop_exec_argv(const std::filesystem::path& file) {
  GKeyFile* kf = g_key_file_new();
  GError* err = nullptr;
  std::vector<std::string> argv;
  if (!g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, &err)) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    g_key_file_free(kf);
    return argv;
  }
  gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", &err);
  g_key_file_free(kf);
  if (exec == nullptr) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return argv;
  }
  std::string expanded;
  for (const char* p = exec; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') ++p;
    expanded += *p;
  }
  g_free(exec);
  gint argc = 0;
  gchar** parsed = nullptr;
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &parsed, &err)) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return argv;
  }
  for (gint i = 0; i < argc; ++i) argv.emplace_back(parsed[i]);
  g_strfreev(parsed);
  return argv;
}

}  // namespace tamsel::testing
