// The store's own files replaced by things that are not plain files (a FIFO, a link to /dev/zero)
// or that are larger than they may be: every reader refuses them at once and names the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "store_fixture.hpp"
#include "tamsel/core/ledger_follow.hpp"
#include "tamsel/core/ledger_reader.hpp"
#include "tamsel/core/registry.hpp"

namespace tamsel::core {
namespace {

namespace fs = std::filesystem;
using testing::TestProject;

// What a reader ended with: nothing on success, else the whole error chain.
using Outcome = std::optional<std::string>;

template <typename R>
Outcome outcome_of(R&& result) {
  if (result.ok()) return std::nullopt;
  if constexpr (requires { result.error().to_error(); }) {
    return result.error().to_error().chain();
  } else {
    return result.error().chain();
  }
}

// Runs `read` on its own thread and waits a generous while for it. A reader that hangs (a FIFO
// opened for reading waits for a writer) is let go by opening `fifo` for writing and closing it; a
// reader that never ends otherwise ends the test program.
Outcome run_bounded(const std::function<Outcome()>& read, const fs::path& fifo) {
  std::promise<Outcome> done;
  auto result = done.get_future();
  std::thread worker([&] { done.set_value(read()); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read did not end within 20 s";
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) ::close(w);
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::_Exit(1);
  }
  worker.join();
  return result.get();
}

enum class Hostile { Fifo, DevZeroLink };

void make_hostile(const fs::path& path, Hostile kind) {
  std::error_code ec;
  fs::remove(path, ec);
  if (kind == Hostile::Fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  } else {
    fs::create_symlink("/dev/zero", path);
  }
}

struct Reader {
  const char* name;
  std::function<fs::path(const TestProject&)> file;
  std::function<Outcome(TestProject&)> read;
};

std::vector<Reader> readers() {
  return {
      {"pointer", [](const TestProject& p) { return p.paths.pointer_path; },
       [](TestProject& p) { return outcome_of(pointer::read_pointer(p.paths.pointer_path)); }},
      {"registry", [](const TestProject&) { return registry::registry_path().value(); },
       [](TestProject&) { return outcome_of(registry::load_entries()); }},
      {"manifest", [](const TestProject& p) { return p.paths.manifest_path; },
       [](TestProject& p) { return outcome_of(store::open_project(p.folder)); }},
      {"session configuration", [](const TestProject& p) { return p.paths.config_path; },
       [](TestProject& p) { return outcome_of(store::load_config(p.paths.config_path)); }},
      {"ledger, opened", [](const TestProject& p) { return p.paths.ledger_path; },
       [](TestProject& p) { return outcome_of(store::open_project(p.folder)); }},
      {"ledger, summary", [](const TestProject& p) { return p.paths.ledger_path; },
       [](TestProject& p) { return outcome_of(store::read_summary(p.folder)); }},
      {"ledger, followed", [](const TestProject& p) { return p.paths.ledger_path; },
       [](TestProject& p) {
         return outcome_of(
             store::follow_ledger(p.paths.ledger_path, {}, [](LedgerEntry&&, store::LedgerPlace) {}));
       }},
      {"ledger, appended to", [](const TestProject& p) { return p.paths.ledger_path; },
       [](TestProject& p) { return outcome_of(p.append()); }},
  };
}

TEST(HostileFiles, EveryReaderRefusesAFifoOrADeviceLinkAtOnceAndNamesTheFile) {
  for (const Hostile kind : {Hostile::Fifo, Hostile::DevZeroLink}) {
    for (const Reader& reader : readers()) {
      SCOPED_TRACE(std::string(reader.name) +
                   (kind == Hostile::Fifo ? " as a FIFO" : " as a link to /dev/zero"));
      TestProject project;
      ASSERT_TRUE(project.append().ok());
      // The registry lists the session, so that reading it is the first thing to fail.
      ASSERT_TRUE(registry::add_project(project.manifest.work_id, project.folder.string(), "My Song").ok());
      const fs::path file = reader.file(project);
      make_hostile(file, kind);
      const auto started = std::chrono::steady_clock::now();
      const Outcome outcome = run_bounded([&] { return reader.read(project); }, file);
      ASSERT_TRUE(outcome.has_value()) << "the read succeeded";
      EXPECT_NE(outcome->find(file.string()), std::string::npos) << *outcome;
      EXPECT_NE(outcome->find(kind == Hostile::Fifo ? "not a regular file (a FIFO)"
                                                    : "not a regular file (a character device)"),
                std::string::npos)
          << *outcome;
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
  }
}

TEST(HostileFiles, SmallFilesAreReadUpToTheirLimit) {
  tamsel::testing::TempDir dir;
  const fs::path file = dir / "config.json";
  // Sparse: the limit is checked before anything is read.
  auto sized = [&](std::uint64_t bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ::close(fd);
  };
  sized(fsutil::kSmallFileLimit + 1);
  auto over = fsutil::read_text_file(file);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().to_error().message,
            "I/O error at " + file.string() + ": larger than the 4 MiB this file may hold");
  // A record file may hold more; at the limit exactly it still reads.
  EXPECT_TRUE(fsutil::read_text_file(file, fsutil::kRecordFileLimit).ok());
  sized(fsutil::kSmallFileLimit);
  auto at = fsutil::read_text_file(file);
  ASSERT_TRUE(at.ok()) << at.error().to_error().chain();
  EXPECT_EQ(at->size(), fsutil::kSmallFileLimit);
}

TEST(HostileFiles, AFolderOrAMissingFileIsNamedWithTheSystemsWords) {
  tamsel::testing::TempDir dir;
  auto folder = fsutil::read_text_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().to_error().message,
            "I/O error at " + dir.path().string() + ": Is a directory (os error 21)");
  auto missing = fsutil::open_regular_file(dir / "missing", O_RDONLY);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().source.os_code, ENOENT);
  // Made when asked to, with the mode given.
  auto made = fsutil::open_regular_file(dir / "made", O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(made.ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace tamsel::core
