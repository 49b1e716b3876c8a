#include "tamsel/ops/take/fingerprint.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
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
