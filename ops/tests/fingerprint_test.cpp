#include "tamsel/ops/take/fingerprint.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stop_token>
#include <thread>

#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::ops {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::TempDir;

// The digest the system's own sha256sum computes for a file.
std::string sha256sum(const fs::path& path) {
  const std::string cmd = "sha256sum '" + path.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::array<char, 65> out{};
  const size_t n = std::fread(out.data(), 1, 64, p);
  ::pclose(p);
  EXPECT_EQ(n, 64u);
  return std::string(out.data(), n);
}

// "<prefix><n><suffix>" (built step by step: g++ 12 warns falsely on "literal" + std::string).
std::string numbered(std::string prefix, std::size_t n, const char* suffix) {
  prefix += std::to_string(n);
  prefix += suffix;
  return prefix;
}

std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Moves a file's last-write time into the past so that it counts as settled at once.
void make_quiet(const fs::path& p) {
  fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(10));
}

std::vector<std::string> list_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Fingerprint, HashesLikeSha256sumAtBufferEdges) {
  TempDir dir;
  const fs::path objects = dir / "objects";
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, kReadBufferSize - 1, kReadBufferSize, kReadBufferSize + 1,
        3 * kReadBufferSize + 17, 8 * kReadBufferSize, 20 * kReadBufferSize + 1}) {
    SCOPED_TRACE(size);
    const fs::path file = dir / numbered("f", size, ".bin");
    tamsel::testing::write_file(file, pseudo_random_bytes(size, static_cast<unsigned>(size)));
    const std::string expected = sha256sum(file);

    auto plain = hash_file(file);
    ASSERT_TRUE(plain.ok()) << plain.error().chain();
    EXPECT_EQ(plain->sha256, expected);
    EXPECT_EQ(plain->byte_size, size);

    auto stored = hash_and_store(file, objects);
    ASSERT_TRUE(stored.ok()) << stored.error().chain();
    EXPECT_EQ(*stored, *plain);
    // The object is an exact copy of the file.
    EXPECT_EQ(tamsel::testing::read_file(objects / expected), tamsel::testing::read_file(file));
  }
}

TEST(Fingerprint, EqualContentSharesOneObjectAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path objects = dir / "objects";
  const std::string content = pseudo_random_bytes(kReadBufferSize + 5, 7);
  tamsel::testing::write_file(dir / "a.rpp", content);
  tamsel::testing::write_file(dir / "Audio/b.wav", content);
  ASSERT_TRUE(hash_and_store(dir / "a.rpp", objects).ok());
  ASSERT_TRUE(hash_and_store(dir / "Audio/b.wav", objects).ok());
  ASSERT_TRUE(hash_and_store(dir / "a.rpp", objects).ok());
  EXPECT_EQ(list_names(objects), std::vector<std::string>{sha256sum(dir / "a.rpp")});
}

TEST(Fingerprint, DamagedObjectOfTheSameNameIsReplacedWithAWarning) {
  TempDir dir;
  const fs::path objects = dir / "objects";
  tamsel::testing::write_file(dir / "song.rpp", "the real content");
  const std::string hash = sha256sum(dir / "song.rpp");
  tamsel::testing::write_file(objects / hash, "");  // e.g. left empty by a crash

  std::vector<std::string> warnings;
  auto r = hash_and_store(dir / "song.rpp", objects, &warnings);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(tamsel::testing::read_file(objects / hash), "the real content");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("WARNING: saved copy " + (objects / hash).string() + " was damaged"),
            std::string::npos)
      << warnings[0];
  EXPECT_EQ(list_names(objects), std::vector<std::string>{hash});
}

TEST(Fingerprint, NeverRecreatesAMissingHistoryFolder) {
  TempDir dir;
  tamsel::testing::write_file(dir / "song.rpp", "x");
  const fs::path objects = dir / "history" / "objects";
  auto r = hash_and_store(dir / "song.rpp", objects);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("I/O error at " + objects.string() + ": ", 0), 0u) << r.error().chain();
  EXPECT_FALSE(fs::exists(dir / "history"));
}

TEST(Fingerprint, MissingFileNamesThePath) {
  TempDir dir;
  auto r = hash_file(dir / "gone.rpp");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("I/O error at " + (dir / "gone.rpp").string() + ": ", 0), 0u);
}

// A path that opens but cannot be read (here a folder) fails naming the file and leaves neither an
// object nor a temporary file behind.
TEST(Fingerprint, UnreadableFileFailsWithoutLeavingAnObject) {
  TempDir dir;
  fs::create_directory(dir / "weird.rpp");
  const fs::path objects = dir / "objects";
  auto r = hash_and_store(dir / "weird.rpp", objects);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("I/O error at " + (dir / "weird.rpp").string() + ": ", 0), 0u)
      << r.error().chain();
  EXPECT_TRUE(list_names(objects).empty());
  auto h = hash_file(dir / "weird.rpp");
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().message.rfind("I/O error at " + (dir / "weird.rpp").string() + ": ", 0), 0u);
}

// A copy that cannot be written in full (here: the file size limit) fails naming the temporary file
// and leaves nothing behind, for small files and for files copied by the background writer alike.
TEST(Fingerprint, FailedWriteOfTheCopyLeavesNothingBehind) {
  TempDir dir;
  const fs::path objects = dir / "objects";
  for (std::size_t size : {3 * kReadBufferSize, 40 * kReadBufferSize}) {
    SCOPED_TRACE(size);
    const fs::path file = dir / numbered("big", size, ".wav");
    tamsel::testing::write_file(file, pseudo_random_bytes(size, 3));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 2 * kReadBufferSize + 5;
    ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = hash_and_store(file, objects);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind("I/O error at " + (objects / ".tmp-").string(), 0), 0u)
        << r.error().chain();
    EXPECT_NE(r.error().message.find("File too large"), std::string::npos) << r.error().chain();
    EXPECT_TRUE(list_names(objects).empty());
  }
}

// Parallel processing yields what one-by-one processing yields: digests, their order, the warnings
// and their order, and the first failure in file order.
TEST(Fingerprint, ManyFilesOnSeveralThreadsMatchOneByOne) {
  TempDir dir;
  const fs::path objects = dir / "objects";
  std::vector<fs::path> files;
  for (int i = 0; i < 12; ++i) {
    const fs::path f = dir / numbered("f", static_cast<std::size_t>(i), ".wav");
    tamsel::testing::write_file(
        f, pseudo_random_bytes(static_cast<std::size_t>(i) * 300'001, static_cast<unsigned>(i)));
    make_quiet(f);
    files.push_back(f);
  }
  files.push_back(files[3]);  // duplicates stay duplicates

  for (bool copies : {false, true}) {
    SCOPED_TRACE(copies);
    FingerprintOptions one;
    one.objects_dir = copies ? &objects : nullptr;
    one.max_threads = 1;
    FingerprintOptions many = one;
    many.max_threads = 6;
    std::vector<std::string> w1, w2;
    auto a = fingerprint_files(files, one, [&](const std::string& w) { w1.push_back(w); });
    auto b = fingerprint_files(files, many, [&](const std::string& w) { w2.push_back(w); });
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ((*a)[i]->sha256, sha256sum(files[i]));
    EXPECT_TRUE(w1.empty() && w2.empty());
  }
  for (const auto& name : list_names(objects)) EXPECT_NE(name.rfind(".tmp-", 0), 0u) << name;
}

TEST(Fingerprint, FirstFailureInFileOrderWinsAndLaterWarningsAreNotReported) {
  TempDir dir;
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i) {
    const fs::path f = dir / numbered("f", static_cast<std::size_t>(i), ".rpp");
    if (i != 3 && i != 6) {
      tamsel::testing::write_file(f, pseudo_random_bytes(200'000, static_cast<unsigned>(i)));
      make_quiet(f);
    }
    files.push_back(f);
  }
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    FingerprintOptions opt;
    opt.max_threads = threads;
    std::vector<std::string> warnings;
    auto r = fingerprint_files(files, opt, [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "failed to hash " + files[3].string());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("WARNING: failed to check whether " + files[3].string() +
                                    " is still being written: I/O error at ",
                                0),
              0u)
        << warnings[0];
  }
}

TEST(Settle, QuietFileSettlesAtOnce) {
  TempDir dir;
  tamsel::testing::write_file(dir / "old.rpp", "x");
  make_quiet(dir / "old.rpp");
  const auto start = std::chrono::steady_clock::now();
  auto r = wait_until_settled(dir / "old.rpp", kTakeSettleParams);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, SettleOutcome::Settled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));  // no poll
}

TEST(Settle, FreshButStillFileSettlesAfterTwoPolls) {
  TempDir dir;
  tamsel::testing::write_file(dir / "new.rpp", "x");
  const auto start = std::chrono::steady_clock::now();
  auto r = wait_until_settled(dir / "new.rpp", kTakeSettleParams);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, SettleOutcome::Settled);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(Settle, FutureWriteTimeIsNotQuiet) {
  TempDir dir;
  tamsel::testing::write_file(dir / "future.rpp", "x");
  fs::last_write_time(dir / "future.rpp", fs::last_write_time(dir / "future.rpp") + std::chrono::hours(1));
  const auto start = std::chrono::steady_clock::now();
  auto r = wait_until_settled(dir / "future.rpp", kTakeSettleParams);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, SettleOutcome::Settled);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// A file that keeps growing every 100 ms is taken after about 5 s with the "still changing" warning.
TEST(Settle, GrowingFileIsTakenWithTheStillChangingWarning) {
  TempDir dir;
  const fs::path file = dir / "growing.rpp";
  tamsel::testing::write_file(file, "start");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    while (!stop.load()) {
      out << "more data\n" << std::flush;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<std::string> warnings;
  const auto start = std::chrono::steady_clock::now();
  auto r = fingerprint_files({file}, {}, [&](const std::string& w) { warnings.push_back(w); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  stop = true;
  writer.join();
  ASSERT_TRUE(r.ok()) << r.error().chain();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "WARNING: " + file.string() +
                             " was still changing when checkpointed (may have been captured mid-write); if "
                             "this checkpoint looks wrong, check the file and checkpoint again");
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// A file saved just now is read as it is once it has settled, by its name: an editor's save that
// replaces it (a new file renamed over it) while the take waits is what the take reads, never the
// file that was there when the take first looked. The replacement is made once the take has closed
// whatever it opened of the old file.
TEST(Settle, FileReplacedWhileItSettlesIsReadAsReplaced) {
  TempDir dir;
  const fs::path file = dir / "song.rpp";
  tamsel::testing::write_file(file, "saved first");  // fresh: the take waits for it
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  std::thread saver([&] {
    // Waits until the take has opened the first file and closed it again, having found it fresh
    // (the bound only keeps a broken take from hanging the test).
    alignas(inotify_event) char buf[4096];
    bool closed = false;
    pollfd pfd{watch, POLLIN, 0};
    while (!closed && ::poll(&pfd, 1, 30'000) > 0) {
      const ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        closed = closed || (e->mask & IN_CLOSE_NOWRITE) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    tamsel::testing::write_file(dir / "song.rpp.new", "saved again, longer");
    fs::rename(dir / "song.rpp.new", file);
  });
  SettleParams quick;
  quick.poll_interval = std::chrono::milliseconds(50);
  quick.max_wait = std::chrono::seconds(60);
  FingerprintOptions options;
  options.settle = quick;
  std::vector<std::string> warnings;
  auto r = fingerprint_files({file}, options, [&](const std::string& w) { warnings.push_back(w); });
  saver.join();
  ::close(watch);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  ASSERT_TRUE((*r)[0].has_value());
  EXPECT_EQ((*r)[0]->sha256, sha256sum(file));
  EXPECT_EQ((*r)[0]->byte_size, std::string("saved again, longer").size());
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace tamsel::ops

namespace tamsel::ops {
namespace {

// The process's peak resident memory so far, in KiB (VmHWM).
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Memory stays at a few read buffers whatever the file sizes: four sparse files of 256 MiB each, read
// and copied at once, raise the peak by far less than 64 MiB.
TEST(Fingerprint, PeakMemoryDoesNotGrowWithFileSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own bookkeeping dominates the resident size";
#endif
  TempDir dir;
  const fs::path objects = dir / "objects";
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) {
    const fs::path f = dir / numbered("big", static_cast<std::size_t>(i), ".wav");
    {
      std::ofstream out(f, std::ios::binary);
      out << "header " << i;  // distinct contents, so that every copy is kept
    }
    fs::resize_file(f, std::uintmax_t{256} << 20);
    make_quiet(f);
    files.push_back(f);
  }
  const long before = peak_rss_kib();
  FingerprintOptions opt;
  opt.objects_dir = &objects;
  opt.max_threads = 8;
  auto r = fingerprint_files(files, opt, [](const std::string&) {});
  ASSERT_TRUE(r.ok()) << r.error().chain();
  const long after = peak_rss_kib();
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 64 * 1024) << "peak grew from " << before << " KiB to " << after << " KiB";
  for (const auto& d : *r) EXPECT_EQ(d->byte_size, std::uint64_t{256} << 20);
}

}  // namespace
}  // namespace tamsel::ops

namespace tamsel::ops {
namespace {

// Bytes this process has read and written through system calls so far (/proc/self/io).
struct IoCounts {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};

IoCounts io_counts() {
  std::ifstream in("/proc/self/io");
  IoCounts c;
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") c.read = value;
    if (key == "wchar:") c.written = value;
  }
  return c;
}

// A socket file bound in `path` and left there.
void make_socket_file(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// Only regular files are read. A named pipe (with no writer: a blocking open would wait for ever), a
// link to /dev/zero (a read would never end), a folder, a socket and links that lead out of the
// session folder are left out with a warning naming them, on one thread and on several; links that
// stay inside are followed. None of them ever blocks the call.
TEST(Fingerprint, OnlyRegularFilesInsideTheSessionAreRead) {
  TempDir dir;
  TempDir outside;
  const fs::path session = dir / "session";
  tamsel::testing::write_file(session / "Song.rpp", "the song");
  tamsel::testing::write_file(session / "versions" / "Song-2.rpp", "second version");
  tamsel::testing::write_file(outside / "secret.rpp", "not the session's");
  tamsel::testing::write_file(outside / "Audio" / "take.wav", "outside audio");
  ASSERT_EQ(::mkfifo((session / "Pipe.rpp").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", session / "Zero.rpp");
  fs::create_directory(session / "Dir.rpp");
  make_socket_file(session / "Sock.rpp");
  fs::create_symlink(outside / "secret.rpp", session / "Outside.rpp");
  fs::create_symlink("../../" + outside.path().filename().string() + "/secret.rpp", session / "Dots.rpp");
  fs::create_symlink("versions/Song-2.rpp", session / "Inside.rpp");
  fs::create_directory_symlink(outside / "Audio", session / "Audio");
  fs::create_symlink(session / "Pipe.rpp", dir / "pipe-from-outside.rpp");

  struct Case {
    fs::path file;
    std::optional<std::string> content;  // what is read; none when it is left out
    std::string why;                     // the warning's reason when it is left out
  };
  const std::vector<Case> cases{
      {session / "Song.rpp", "the song", ""},
      {session / "Pipe.rpp", std::nullopt, "is not a regular file (a named pipe)"},
      {session / "Zero.rpp", std::nullopt, "leads outside the session folder"},
      {session / "Dir.rpp", std::nullopt, "is not a regular file (a folder)"},
      {session / "Sock.rpp", std::nullopt, "is not a regular file (a socket)"},
      {session / "Outside.rpp", std::nullopt, "leads outside the session folder"},
      {session / "Dots.rpp", std::nullopt, "leads outside the session folder"},
      {session / "Inside.rpp", "second version", ""},
      {session / "Audio" / "take.wav", std::nullopt, "leads outside the session folder"},
      {session / "versions" / ".." / "Song.rpp", "the song", ""},
      {session / "Audio" / ".." / "secret.rpp", std::nullopt, "leads outside the session folder"},
      // Named outside the session folder: followed as named, but still only a regular file.
      {outside / "Audio" / "take.wav", "outside audio", ""},
      {"/dev/zero", std::nullopt, "is not a regular file (a character device)"},
      {dir / "pipe-from-outside.rpp", std::nullopt, "is not a regular file (a named pipe)"},
  };
  std::vector<fs::path> files;
  for (const auto& c : cases) files.push_back(c.file);

  const fs::path objects = dir / "objects";
  for (const bool copies : {false, true}) {
    for (const unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(std::string(copies ? "copies, " : "no copies, ") + std::to_string(threads) + " threads");
      FingerprintOptions opt;
      opt.session_folder = &session;
      opt.objects_dir = copies ? &objects : nullptr;
      opt.max_threads = threads;
      opt.settle.quiet_period = std::chrono::nanoseconds(0);  // everything counts as settled at once
      std::vector<std::string> warnings;
      auto r = fingerprint_files(files, opt, [&](const std::string& w) { warnings.push_back(w); });
      ASSERT_TRUE(r.ok()) << r.error().chain();
      ASSERT_EQ(r->size(), cases.size());
      std::vector<std::string> expected_warnings;
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].file);
        if (cases[i].content) {
          ASSERT_TRUE((*r)[i].has_value());
          EXPECT_EQ((*r)[i]->sha256, sha256sum(cases[i].file));
          EXPECT_EQ((*r)[i]->byte_size, cases[i].content->size());
          if (copies) {
            EXPECT_EQ(tamsel::testing::read_file(objects / (*r)[i]->sha256), *cases[i].content);
          }
        } else {
          EXPECT_FALSE((*r)[i].has_value());
          expected_warnings.push_back("WARNING: " + cases[i].file.string() + " " + cases[i].why +
                                      "; it is left out of this take");
        }
      }
      EXPECT_EQ(warnings, expected_warnings);
    }
  }
  // Nothing outside the session was copied.
  for (const auto& name : list_names(objects)) {
    EXPECT_NE(tamsel::testing::read_file(objects / name), "not the session's");
  }

  // Fingerprinting one file at a time refuses the same files with an I/O error naming them.
  for (const auto& [file, what] :
       std::vector<std::pair<fs::path, std::string>>{{session / "Pipe.rpp", "a named pipe"},
                                                     {session / "Zero.rpp", "a character device"},
                                                     {session / "Sock.rpp", "a socket"}}) {
    auto h = hash_file(file);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().message, "I/O error at " + file.string() + ": not a regular file (" + what + ")");
    auto s = hash_and_store(file, objects);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "I/O error at " + file.string() + ": not a regular file (" + what + ")");
  }
}

// A file of a watched batch that is gone by the time it is read is left out with one warning saying
// so; the files around it are still read. Without that choice the call fails as before.
TEST(Fingerprint, VanishedFilesAreLeftOutWhenAsked) {
  TempDir dir;
  std::vector<fs::path> files{dir / "a.rpp", dir / "gone.rpp", dir / "b.rpp"};
  tamsel::testing::write_file(files[0], "a");
  tamsel::testing::write_file(files[2], "b");
  make_quiet(files[0]);
  make_quiet(files[2]);
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    FingerprintOptions opt;
    opt.max_threads = threads;
    opt.leave_out_vanished = true;
    std::vector<std::string> warnings;
    auto r = fingerprint_files(files, opt, [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_TRUE(r.ok()) << r.error().chain();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0]->sha256, sha256sum(files[0]));
    EXPECT_FALSE((*r)[1].has_value());
    EXPECT_EQ((*r)[2]->sha256, sha256sum(files[2]));
    EXPECT_EQ(warnings, std::vector<std::string>{"WARNING: " + files[1].string() +
                                                 " no longer exists; it is left out of this take"});

    opt.leave_out_vanished = false;
    auto strict = fingerprint_files(files, opt, [](const std::string&) {});
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().message, "failed to hash " + files[1].string());
  }
}

// With copies, a file whose newest take's object is in the store is hashed before anything is
// written: unchanged, nothing at all is written to the store; changed, it is copied, in one read pass
// when its size or its first block differs. Copies are readable by their owner only.
TEST(Fingerprint, CopiesOfUnchangedFilesAreNotWrittenAgain) {
  constexpr std::size_t kSize = 12 * kReadBufferSize + 3;  // large enough to be copied in the background
  const std::string v1 = pseudo_random_bytes(kSize, 1);
  std::string same_size = v1;
  same_size[0] = static_cast<char>(same_size[0] ^ 1);  // differs in its first block
  std::string late_change = v1;
  late_change[kSize - 2] = static_cast<char>(late_change[kSize - 2] ^ 1);  // differs near its end only

  struct Case {
    const char* name;
    std::string content;       // the file as the take finds it
    bool object_present;       // the previous take's object is in the store
    bool damage_object;        // ... but with another size
    bool expect_written;       // a new object is written
    std::uint64_t max_passes;  // read passes over the file at most
  };
  const Case cases[] = {
      {"unchanged", v1, true, false, false, 1},
      {"changed in its first block, same size", same_size, true, false, true, 1},
      {"changed near its end, same size", late_change, true, false, true, 2},
      {"longer", v1 + "more", true, false, true, 1},
      {"unchanged, the object missing", v1, false, false, true, 1},
      {"unchanged, the object damaged", v1, true, true, true, 1},
  };
  const mode_t old_umask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path objects = dir / "history" / "objects";
    fs::create_directories(objects.parent_path());
    const fs::path file = dir / "Song.wav";
    tamsel::testing::write_file(file, v1);
    auto first = hash_and_store(file, objects);
    ASSERT_TRUE(first.ok()) << first.error().chain();
    if (!c.object_present) fs::remove(objects / first->sha256);
    if (c.damage_object) fs::resize_file(objects / first->sha256, 5);
    tamsel::testing::write_file(file, c.content);
    make_quiet(file);
    const auto dir_time = fs::last_write_time(objects);

    const std::vector<std::optional<FileDigest>> previous{*first};
    FingerprintOptions opt;
    opt.objects_dir = &objects;
    opt.previous = &previous;
    std::vector<std::string> warnings;
    const IoCounts before = io_counts();
    auto r = fingerprint_files({file}, opt, [&](const std::string& w) { warnings.push_back(w); });
    const IoCounts after = io_counts();
    ASSERT_TRUE(r.ok()) << r.error().chain();
    ASSERT_TRUE((*r)[0].has_value());
    EXPECT_EQ((*r)[0]->sha256, sha256sum(file));

    const std::uint64_t size = c.content.size();
    // Each pass reads the file once; the first blocks of the file and of the old object may be read
    // once more to see whether it changed.
    EXPECT_LT(after.read - before.read, c.max_passes * size + 3 * kReadBufferSize);
    if (c.expect_written) {
      EXPECT_GE(after.written - before.written, size);
      EXPECT_LT(after.written - before.written, size + 4096);
      EXPECT_EQ(tamsel::testing::read_file(objects / (*r)[0]->sha256), c.content);
      EXPECT_EQ(fs::status(objects / (*r)[0]->sha256).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_LT(after.written - before.written, 4096u);   // not one byte of the file
      EXPECT_EQ(fs::last_write_time(objects), dir_time);  // no temporary file came or went
    }
    for (const auto& name : list_names(objects)) EXPECT_NE(name.rfind(".tmp-", 0), 0u) << name;
  }
  ::umask(old_umask);
}

// Objects folders made by a take are private to their owner.
TEST(Fingerprint, MadeObjectsFolderIsPrivate) {
  TempDir dir;
  const mode_t old_umask = ::umask(022);
  tamsel::testing::write_file(dir / "a.rpp", "a");
  auto r = hash_and_store(dir / "a.rpp", dir / "objects");
  ::umask(old_umask);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(fs::status(dir / "objects").permissions() & fs::perms::all, fs::perms::owner_all);
}

// A stop requested while a file far too large to finish is read ends the call with the stop message
// and leaves nothing behind.
TEST(Fingerprint, StopsWhileReadingWhenAskedTo) {
  TempDir dir;
  const fs::path huge = dir / "huge.wav";
  { std::ofstream out(huge); }
  fs::resize_file(huge, std::uintmax_t{1} << 42);  // 4 TiB, sparse: hours of hashing
  make_quiet(huge);
  tamsel::testing::write_file(dir / "small.wav", "small");
  make_quiet(dir / "small.wav");
  const fs::path objects = dir / "objects";
  std::stop_source stop;
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    // Let the read begin, then ask for the stop.
    const std::uint64_t start = io_counts().read;
    while (!returned && io_counts().read < start + 64 * kReadBufferSize) std::this_thread::yield();
    stop.request_stop();
  });
  FingerprintOptions opt;
  opt.stop = stop.get_token();
  opt.objects_dir = &objects;
  // The copy of the huge file is bounded all the same, should the stop ever fail to stop it.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit bounded = old;
  bounded.rlim_cur = std::uint64_t{1} << 30;
  ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &bounded), 0);
  std::vector<std::string> warnings;
  auto r =
      fingerprint_files({dir / "small.wav", huge}, opt, [&](const std::string& w) { warnings.push_back(w); });
  returned = true;
  stopper.join();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), std::string(kFingerprintStopped));
  EXPECT_TRUE(warnings.empty());
  // The small file's copy stays a sound object; the huge one's temporary copy is gone.
  EXPECT_EQ(list_names(objects), std::vector<std::string>{sha256sum(dir / "small.wav")});
}

}  // namespace
}  // namespace tamsel::ops
