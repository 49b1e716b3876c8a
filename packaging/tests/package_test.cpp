// The Debian package of this build tree (`cpack -G DEB`, made in a temporary folder): its name and
// fields, its contents, and dependencies that are exactly the packages of the libraries it links.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "install_tree.hpp"
#include "tamsel/platform/process.hpp"
#include "tamsel/testing/desktop_entry.hpp"
#include "tamsel/testing/environment.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::packaging {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The output of a tool that must succeed; fails the test otherwise.
std::string run_ok(const fs::path& program, const std::vector<std::string>& args) {
  auto out = process::run(program, args);
  if (!out) {
    ADD_FAILURE() << program << ": " << out.error().chain();
    return "";
  }
  EXPECT_TRUE(out->succeeded()) << program << " " << (args.empty() ? "" : args.front()) << ": " << out->err;
  return out->out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The package names of a Depends field, one list per dependency ("a (>= 1), b | c" gives {a} and
// {b, c}, in the field's order).
std::vector<std::vector<std::string>> depended_on(const std::string& field) {
  std::vector<std::vector<std::string>> groups(1);
  std::string word;
  bool in_version = false;
  auto flush = [&] {
    if (!word.empty()) groups.back().push_back(word);
    word.clear();
  };
  for (char c : field) {
    if (c == '(') in_version = true;
    if (c == ')') in_version = false;
    if (in_version || c == ')') continue;
    if (c == ',' || c == '|' || c == ' ') {
      flush();
      if (c == ',') groups.emplace_back();
    } else {
      word += c;
    }
  }
  flush();
  return groups;
}

// The Debian packages holding the shared libraries `program` names itself (its NEEDED entries).
std::set<std::string> packages_of_linked_libraries(const fs::path& program) {
  std::set<std::string> needed;
  for (const auto& line : lines(run_ok("readelf", {"-d", program.string()}))) {
    auto open = line.find("(NEEDED)");
    if (open == std::string::npos) continue;
    auto a = line.find('[');
    auto b = line.find(']', a);
    needed.insert(line.substr(a + 1, b - a - 1));
  }
  std::set<std::string> packages;
  for (const auto& line : lines(run_ok("ldd", {program.string()}))) {
    // "\tlibfoo.so.1 => /lib/x86_64-linux-gnu/libfoo.so.1 (0x...)", or the dynamic loader by its
    // path alone, "\t/lib64/ld-linux-x86-64.so.2 (0x...)" (named by programs bound at start).
    const auto start = line.find_first_not_of('\t');
    if (start == std::string::npos) continue;
    auto arrow = line.find(" => ");
    std::string name;
    std::string path;
    if (arrow != std::string::npos) {
      name = trimmed(line.substr(start, arrow - start));
      path = line.substr(arrow + 4, line.rfind(" (") - arrow - 4);
    } else if (line[start] == '/') {
      path = line.substr(start, line.rfind(" (") - start);
      name = fs::path(path).filename().string();
    } else {
      continue;
    }
    if (!needed.count(name)) continue;
    // The library's file as dpkg knows it: under /lib or /usr/lib, whichever the package lists.
    std::string owner;
    for (const std::string& candidate :
         {path, path.rfind("/usr/", 0) == 0 ? path.substr(4) : "/usr" + path, fs::canonical(path).string(),
          "/usr" + fs::canonical(path).string()}) {
      auto found = process::run("dpkg", {"-S", candidate});
      if (found && found->succeeded()) {
        owner = found->out.substr(0, found->out.find(':'));
        break;
      }
    }
    EXPECT_FALSE(owner.empty()) << "no package holds " << path;
    if (!owner.empty()) packages.insert(owner);
    needed.erase(name);
  }
  EXPECT_TRUE(needed.empty()) << "libraries ldd did not find for " << program;
  return packages;
}

// The package made into `out`; fails the test when cpack does.
fs::path make_package(const fs::path& out) {
  auto made = process::run(TAMSEL_CPACK, {"-G", "DEB", "--config", (kBuildDir / "CPackConfig.cmake").string(),
                                          "-B", out.string()});
  EXPECT_TRUE(made.ok()) << made.error().chain();
  if (!made.ok()) return {};
  EXPECT_TRUE(made->succeeded()) << made->out << made->err;
  const std::string arch = trimmed(run_ok("dpkg", {"--print-architecture"}));
  return out / ("quaverlyn_" TAMSEL_VERSION "_" + arch + ".deb");
}

// With SOURCE_DATE_EPOCH set (to the commit's time, say), two packages of one build are the same
// bytes, even when the files they are made of were written again in between.
TEST(DebianPackage, SameBytesForOneSourceDate) {
  tamsel::testing::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  TempDir first;
  TempDir second;
  const auto a = make_package(first.path());
  ASSERT_TRUE(fs::exists(a));
  // Newer times on what goes into the package, as a second build writes them.
  for (const auto& e : fs::recursive_directory_iterator(kBuildDir / "packaging")) {
    if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now());
  }
  const auto b = make_package(second.path());
  ASSERT_TRUE(fs::exists(b));
  EXPECT_EQ(read_file(a), read_file(b));
  // The files carry the given date, none a later one.
  for (const auto& line : lines(run_ok(
           "sh", {"-c", "dpkg-deb --fsys-tarfile \"$1\" | TZ=UTC0 tar -tv --full-time", "sh", a.string()}))) {
    EXPECT_NE(line.find(" 2023-11-14 22:13:20 "), std::string::npos) << line;
  }
}

TEST(DebianPackage, ContentsFieldsAndDependencies) {
  TempDir out;
  auto made = process::run(TAMSEL_CPACK, {"-G", "DEB", "--config", (kBuildDir / "CPackConfig.cmake").string(),
                                          "-B", out.path().string()});
  ASSERT_TRUE(made.ok()) << made.error().chain();
  ASSERT_TRUE(made->succeeded()) << made->out << made->err;

  const std::string arch = trimmed(run_ok("dpkg", {"--print-architecture"}));
  const auto deb = out.path() / ("quaverlyn_" TAMSEL_VERSION "_" + arch + ".deb");
  ASSERT_TRUE(fs::exists(deb)) << made->out;
  auto field = [&](const char* name) { return trimmed(run_ok("dpkg-deb", {"-f", deb.string(), name})); };
  EXPECT_EQ(field("Package"), "quaverlyn");
  EXPECT_EQ(field("Version"), TAMSEL_VERSION);
  EXPECT_EQ(field("Architecture"), arch);
  EXPECT_EQ(field("Section"), "sound");
  EXPECT_FALSE(field("Maintainer").empty());
  EXPECT_FALSE(field("Description").empty());

  // The install's layout under /usr; the links relative.
  std::set<std::string> files;
  std::set<std::string> links;
  for (const auto& line : lines(run_ok("dpkg-deb", {"-c", deb.string()}))) {
    auto at = line.find(" ./usr/");
    ASSERT_NE(at, std::string::npos) << line;
    std::string entry = line.substr(at + 3);
    if (line[0] == 'd') continue;
    if (line[0] == 'l') {
      links.insert(entry);
      entry = entry.substr(0, entry.find(" -> "));
    }
    files.insert(entry);
  }
  std::set<std::string> expected;
  for (const auto& f : expected_files()) expected.insert("usr/" + f);
  EXPECT_EQ(files, expected);
  EXPECT_EQ(links, (std::set<std::string>{"usr/bin/tamsel-daemon -> ../lib/quaverlyn/tamsel-daemon",
                                          "usr/bin/tamsel-gui -> ../lib/quaverlyn/tamsel-gui",
                                          "usr/bin/tamsel-tray -> ../lib/quaverlyn/tamsel-tray"}));

  // Unpacked: the entry starts /usr/bin/tamsel-gui, and the dependencies are the packages of the
  // libraries the three programs link or load, no more and no fewer.
  TempDir tree;
  run_ok("dpkg-deb", {"-x", deb.string(), tree.path().string()});
  const auto entry = tree.path() / "usr/share/applications/quaverlyn.desktop";
  EXPECT_EQ(tamsel::testing::desktop_exec_argv(entry), (std::vector<std::string>{"/usr/bin/tamsel-gui"}));
  std::set<std::string> linked;
  for (const char* program : {"tamsel-gui", "tamsel-daemon", "tamsel-tray"}) {
    linked.merge(packages_of_linked_libraries(tree.path() / "usr/lib/quaverlyn" / program));
  }
  EXPECT_FALSE(linked.empty());
  // GTK is loaded by the application when a file chooser first opens, and libsecret by every program
  // when a credential is first asked for: not linked.
  linked.insert("libgtk-3-0");
  linked.insert("libsecret-1-0");
  // Besides the libraries, one choice among the Secret Services, which every signature needs; the
  // libraries' packages are single names.
  std::set<std::string> single;
  std::vector<std::vector<std::string>> choices;
  for (auto& group : depended_on(field("Depends"))) {
    if (group.size() == 1) {
      single.insert(group.front());
    } else {
      choices.push_back(group);
    }
  }
  EXPECT_EQ(single, linked) << field("Depends");
  EXPECT_EQ(choices,
            (std::vector<std::vector<std::string>>{{"gnome-keyring", "libkf5wallet-bin", "keepassxc"}}))
      << field("Depends");
  EXPECT_EQ(field("Recommends").find("gnome-keyring"), std::string::npos) << field("Recommends");

  // Debian's own checks: no errors, and none of the warnings of a package built without manual
  // pages or without Debian's hardening flags.
  auto lintian = process::find_program("lintian");
  ASSERT_TRUE(lintian.has_value()) << "lintian (scripts/setup installs it) is missing";
  auto checked = process::run(*lintian, {"--fail-on", "error", deb.string()});
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked->exit_code, 0) << checked->out << checked->err;
  for (const char* tag :
       {"no-manual-page", "hardening-no-fortify-functions", "hardening-no-bindnow", "hardening-no-relro",
        "hardening-no-pie", "manpage-has-errors-from-man", "groff-message"}) {
    EXPECT_EQ(checked->out.find(tag), std::string::npos) << tag << ":\n" << checked->out;
  }
}

}  // namespace
}  // namespace tamsel::packaging
