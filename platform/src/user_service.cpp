#include "tamsel/platform/user_service.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/utf8.hpp"

namespace tamsel::platform::user_service {
namespace {

Result<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::filesystem::path(home);
  if (const passwd* pw = ::getpwuid(::geteuid());
      pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return Error("could not determine the current user's home directory");
}

// Appends `c` escaped as both a systemd unit file and a desktop entry write a backslash and the
// line controls ("\\", "\n", "\t", "\r"); returns false, appending nothing, for any other character.
bool append_backslash_escape(std::string& out, char c) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\r':
      out += "\\r";
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::filesystem::path> config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  TAMSEL_TRY_ASSIGN(home, home_folder());
  return home / ".config";
}

Result<std::filesystem::path> unit_path() {
  TAMSEL_TRY_ASSIGN(base, config_home());
  return base / "systemd" / "user" / std::string(kUnitName);
}

Result<std::filesystem::path> autostart_path() {
  TAMSEL_TRY_ASSIGN(base, config_home());
  return base / "autostart" / (std::string(kAutostartName) + ".desktop");
}

Result<std::string> quote_unit_word(std::string_view text, UnitWord where) {
  if (!core::utf8::is_valid(text)) return Error("the text is not valid UTF-8");
  std::string out = "\"";
  for (char c : text) {
    if (append_backslash_escape(out, c)) continue;
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\0':
        return Error("the text holds a NUL character");
      case '%':
        out += "%%";
        break;
      case '$':
        out += where == UnitWord::Argument ? "$$" : "$";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += fmt::format("\\x{:02x}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Result<std::string> quote_exec_argument(std::string_view text) {
  if (!core::utf8::is_valid(text)) return Error("the text is not valid UTF-8");
  // First the Exec key's own quoting...
  std::string quoted = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t' && c != '\r') || u == 0x7F) {
      return Error("the text holds a control character");
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // ...then the escaping of every string value in a desktop entry.
  std::string out;
  for (char c : quoted) {
    if (!append_backslash_escape(out, c)) out += c;
  }
  return out;
}

Result<std::string> unit_exec_start(const std::filesystem::path& executable) {
  const std::string& path = executable.native();
  if (path.empty() || path.front() != '/') return Error("the program's path is not absolute");
  bool plain = true;
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\'' || c == '\\' || u < 0x20 || u == 0x7F) plain = false;
  }
  if (plain) {
    // The program's own path: quoted for blanks, "%" doubled, "$" taken literally.
    return quote_unit_word(path, UnitWord::Assignment);
  }
  // env takes a leading argument holding "=" for an assignment, so such a path cannot go this way.
  if (path.find('=') != std::string::npos) {
    return Error("the program's path holds characters that a systemd unit cannot name");
  }
  TAMSEL_TRY_ASSIGN(arg, quote_unit_word(path, UnitWord::Argument));
  return "/usr/bin/env " + arg;
}

Result<std::string> unit_text(const LaunchSpec& spec, std::string_view description) {
  TAMSEL_TRY_ASSIGN(exec, unit_exec_start(spec.executable));
  std::string out;
  out += "[Unit]\n";
  out += fmt::format("Description={}\n", description);
  // Once the program is gone (a build folder or a package removed), the unit is skipped rather than
  // restarted every few seconds. A condition's path is read literally but for "%"; a path holding a
  // line break cannot be one.
  if (std::none_of(spec.executable.native().begin(), spec.executable.native().end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    std::string path;
    for (char c : spec.executable.native()) path += c == '%' ? std::string("%%") : std::string(1, c);
    out += fmt::format("ConditionFileIsExecutable={}\n", path);
  }
  out += "\n[Service]\n";
  out += "Type=simple\n";
  out += fmt::format("ExecStart={}\n", exec);
  for (const auto& [name, value] : spec.environment) {
    TAMSEL_TRY_ASSIGN(assignment, quote_unit_word(name + "=" + value, UnitWord::Assignment));
    out += fmt::format("Environment={}\n", assignment);
  }
  // Exit status 1 is a refused start (another watcher holds the control socket): no restart loop.
  out += "Restart=on-failure\n";
  out += "RestartSec=5\n";
  out += "RestartPreventExitStatus=1\n";
  out += "\n[Install]\n";
  out += "WantedBy=default.target\n";
  return out;
}

Result<std::string> autostart_text(const LaunchSpec& spec, std::string_view name, std::string_view comment) {
  std::string exec;
  if (!spec.environment.empty()) {
    exec += "env";
    for (const auto& [var, value] : spec.environment) {
      TAMSEL_TRY_ASSIGN(arg, quote_exec_argument(var + "=" + value));
      exec += " " + arg;
    }
    exec += " ";
  }
  TAMSEL_TRY_ASSIGN(program, quote_exec_argument(spec.executable.native()));
  exec += program;
  // The same program, so that the entry is skipped once the program is gone (a package removed).
  // A string value: only the backslash escapes apply, no quoting.
  std::string try_exec;
  for (char c : spec.executable.native()) {
    if (!append_backslash_escape(try_exec, c)) try_exec += c;
  }
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += fmt::format("Name={}\n", name);
  out += fmt::format("Comment={}\n", comment);
  out += fmt::format("TryExec={}\n", try_exec);
  out += fmt::format("Exec={}\n", exec);
  out += "Terminal=false\n";
  out += "NoDisplay=true\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

namespace {

// The lines of the file at `path`, or nothing when it cannot be read: read as the store's own
// files are, so that a FIFO or a device there is refused at once and a huge file is not held.
std::optional<std::vector<std::string>> file_lines(const std::filesystem::path& path) {
  auto text = core::fsutil::read_text_file(path, core::fsutil::kSmallFileLimit);
  if (!text.ok()) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

bool has_line(const std::vector<std::string>& lines, std::string_view key, const Result<std::string>& value,
              bool last_word) {
  if (!value) return false;
  for (const auto& line : lines) {
    if (line.rfind(key, 0) != 0) continue;
    std::string_view rest(line);
    rest.remove_prefix(key.size());
    if (rest == *value) return true;
    // After the env assignments of an autostart entry.
    if (last_word && rest.size() > value->size() && rest.ends_with(*value) &&
        rest[rest.size() - value->size() - 1] == ' ') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<bool> registration_starts(const std::filesystem::path& executable) {
  std::optional<bool> found;
  std::error_code ec;
  // Anything of that name counts as a registration (a link, a FIFO): one that does not read as
  // written is out of line.
  auto there = [&](const std::filesystem::path& p) {
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };
  if (auto unit = unit_path(); unit && there(*unit)) {
    auto lines = file_lines(*unit);
    found = lines && has_line(*lines, "ExecStart=", unit_exec_start(executable), false);
  }
  if (auto entry = autostart_path(); entry && there(*entry)) {
    auto lines = file_lines(*entry);
    found = found.value_or(true) && lines &&
            has_line(*lines, "Exec=", quote_exec_argument(executable.native()), true);
  }
  return found;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Error(ec.message());
  // Unit files and autostart entries are readable by everyone, as the desktop's own are.
  auto written = core::fsutil::replace_file(path, text, 0644u);
  // The operating system's text alone: the caller names the file.
  if (!written) return Error(written.error().source.message);
  return {};
}

bool user_manager_available() {
  if (!process::find_program("systemctl")) return false;
  auto out = systemctl_user({"show-environment"});
  return out && out->succeeded();
}

Result<process::Output> systemctl_user(const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.emplace_back("--user");
  all.insert(all.end(), args.begin(), args.end());
  return process::run("systemctl", all);
}

}  // namespace tamsel::platform::user_service
