/*
 * Exercises the file helpers against real temporary folders, pipes and descriptors, then the rules
 * that recognise session files by extension. The size and lookup tests fix what counts as a file
 * when links, folders and temporary names lie beside it. The descriptor tests follow ownership
 * through moves, release and close. Replacement is tested in its two steps, prepare and commit,
 * including what stays on disk when the second is skipped or fails.
 */
#include "tamsel/core/fsutil.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/core/blob_store.hpp"
#include "tamsel/core/daw.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::core {
namespace {

namespace fs = std::filesystem;

TEST(Fsutil, HumanSize) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  // The unit is picked before rounding, so one byte under 1 MB prints as 1024.0 KB instead of
  // moving up. TB is the last unit: 2^64 - 1 bytes divided by 2^40 rounds to 16777216.0.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1024 * 1024 - 1, "1024.0 KB"},
      {1024 * 1024, "1.0 MB"},
      {10ull * 1024 * 1024 * 1024, "10.0 GB"},
      {1024ull * 1024 * 1024 * 1024, "1.0 TB"},
      {18446744073709551615ull, "16777216.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(fsutil::human_size(c.bytes), c.text) << c.bytes;
}

TEST(Fsutil, DirectorySizeCountsOnlyFilesDirectlyInside) {
  testing::TempDir dir;
  testing::write_file(dir / "a.bin", std::string(100, 'a'));
  testing::write_file(dir / ".tmp-copy", std::string(50, 'b'));
  testing::write_file(dir / "sub" / "inner.bin", std::string(70, 'c'));
  fs::create_symlink(dir / "a.bin", dir / "link.bin");
  auto size = fsutil::directory_size(dir.path());
  ASSERT_TRUE(size.ok());
  // Only `a.bin` counts. The 50 bytes under a `.tmp-` name, the 70 in the subfolder and the link
  // to `a.bin` are left out.
  EXPECT_EQ(*size, 100u);
  // A missing folder, or a path that is a plain file, counts as zero and not as an error.
  EXPECT_EQ(*fsutil::directory_size(dir / "missing"), 0u);
  EXPECT_EQ(*fsutil::directory_size(dir / "a.bin"), 0u);
}

// A content store of thousands of objects is looked at on several threads; the sum is the same.
TEST(Fsutil, DirectorySizeOfManyEntries) {
  testing::TempDir dir;
  std::uint64_t expected = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = std::to_string(i);
    // Remainders 3 and 4 make the counted files, 1200 of the 3000 entries; the others must add
    // nothing. For example, entry 98 has remainder 3 and adds 98 % 97 = 1 byte.
    switch (i % 5) {
      case 0:
        fs::create_directory(dir / name);
        testing::write_file(dir / name / "inner", std::string(7, 'x'));
        break;
      case 1:
        // The target `0` is the folder made in the first pass, so these links lead to a folder.
        fs::create_symlink(dir / "0", dir / name);
        break;
      case 2:
        testing::write_file(dir / (".tmp-" + name), std::string(11, 'x'));
        break;
      default:
        testing::write_file(dir / name, std::string(static_cast<std::size_t>(i % 97), 'x'));
        expected += static_cast<std::uint64_t>(i % 97);
    }
  }
  auto size = fsutil::directory_size(dir.path());
  ASSERT_TRUE(size.ok()) << size.error().to_error().chain();
  EXPECT_EQ(*size, expected);
}

TEST(Fsutil, IsFileInAndObjectFilePresent) {
  testing::TempDir dir;
  testing::write_file(dir / "obj1", "x");
  fs::create_directory(dir / "obj2");
  fs::create_symlink(dir / "obj1", dir / "obj3");
  EXPECT_TRUE(fsutil::is_file_in(dir.path(), "obj1"));
  EXPECT_FALSE(fsutil::is_file_in(dir.path(), "obj2"));
  // The link is followed to `obj1`, so it counts as a file here.
  EXPECT_TRUE(fsutil::is_file_in(dir.path(), "obj3"));
  EXPECT_FALSE(fsutil::is_file_in(dir.path(), "nothing"));
  const std::set<std::string, std::less<>> keep = {"obj3"};
  EXPECT_TRUE(blob_store::object_file_present(keep, dir.path(), "obj1"));
  EXPECT_FALSE(blob_store::object_file_present(keep, dir.path(), "obj2"));
  // `obj3` is a link and also in the set, and is reported absent although is_file_in accepts it.
  // `obj1` is outside the set and is found.
  EXPECT_FALSE(blob_store::object_file_present(keep, dir.path(), "obj3"));
  EXPECT_FALSE(blob_store::object_file_present(keep, dir.path(), "nothing"));
}

TEST(Fsutil, ReadTextFile) {
  testing::TempDir dir;
  testing::write_file(dir / "ok.txt", "caf\xC3\xA9");
  EXPECT_EQ(*fsutil::read_text_file(dir / "ok.txt"), "caf\xC3\xA9");
  auto missing = fsutil::read_text_file(dir / "none.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().source.text(), "No such file or directory (os error 2)");
}

bool is_open(int fd) {
  // Reading the descriptor flags changes nothing and fails for a closed number. It tells only that
  // the number is in use, not by which file, so check before something else is opened and takes
  // the number again.
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, OwnsExactlyOneDescriptorAtATime) {
  testing::TempDir dir;
  const auto path = dir / "f";
  auto open_one = [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); };

  // Declared outside the block so that the number can still be probed after its owner is gone.
  int raw = -1;
  {
    UniqueFd a(open_one());
    raw = a.get();
    ASSERT_TRUE(a.valid());
    UniqueFd b(std::move(a));  // the move hands the descriptor over; nothing is closed
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    EXPECT_TRUE(is_open(raw));
    UniqueFd c(open_one());
    // Noted now because the assignment below makes `c` forget this number.
    const int other = c.get();
    c = std::move(b);  // the descriptor it held is closed, the moved one kept
    EXPECT_FALSE(is_open(other));
    EXPECT_EQ(c.get(), raw);
  }
  EXPECT_FALSE(is_open(raw));  // closed when its owner ended

  UniqueFd d(open_one());
  const int released = d.release();
  EXPECT_FALSE(d.valid());
  EXPECT_TRUE(is_open(released));  // given up, not closed
  // Takes the released descriptor back, so that it is closed through an owner.
  d.reset(released);
  EXPECT_EQ(d.close(), 0);
  EXPECT_FALSE(is_open(released));
  EXPECT_EQ(d.close(), 0);  // nothing held: nothing to close

  // Nothing may be opened between the close above and this point: the system hands out the lowest
  // free number, so `released` could become a live descriptor again.
  UniqueFd bad(released);  // a number no longer open: close reports why
  EXPECT_EQ(bad.close(), EBADF);
}

TEST(Fsutil, WriteAllAndReadSomeReportTheSystemError) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // More than a pipe holds at once: written in several parts while a reader drains it.
  const std::string big(1 << 20, 'x');
  std::string got;
  // The reader must run alongside the write: with nobody draining the pipe, a blocking write of 1
  // MiB would fill it and wait forever.
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = fsutil::read_some(read_end.get(), buf, sizeof buf);
      // Zero means that the write end is closed and the pipe empty; a negative value is an error.
      // Both end the loop.
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(fsutil::write_all(write_end.get(), big.data(), big.size()), 0);
  // Must come before the join. The reader sees the end only once the last write end is closed, so
  // joining first would wait forever.
  write_end.reset();
  reader.join();
  EXPECT_EQ(got, big);

  // The two helpers report differently: write_all returns the error number itself, while read_some
  // returns -1 and leaves the reason in errno, which has to be read before another call changes
  // it.
  EXPECT_EQ(fsutil::write_all(read_end.get(), "x", 1), EBADF);  // not open for writing
  char c = 0;
  EXPECT_EQ(fsutil::read_some(-1, &c, 1), -1);
  EXPECT_EQ(errno, EBADF);
}

// The temporary files beside `path` that a replacement of it leaves while prepared.
std::vector<std::string> temporaries_of(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(path.parent_path())) {
    const std::string name = e.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // For `record.json` the prefix is `.record.json.tmp-`.
    if (name.rfind("." + path.filename().string() + ".tmp-", 0) == 0) out.push_back(name);
  }
  return out;
}

TEST(Fsutil, PreparedReplacementIsSeenOnlyOnceCommitted) {
  testing::TempDir dir;
  const fs::path path = dir / "record.json";
  testing::write_file(path, "old");

  {
    auto prepared = fsutil::prepare_replacement(path, "new", 0600);
    ASSERT_TRUE(prepared.ok());
    EXPECT_EQ(testing::read_file(path), "old");  // nothing seen yet
    ASSERT_EQ(temporaries_of(path).size(), 1u);
    EXPECT_EQ(testing::read_file(dir / temporaries_of(path)[0]), "new");
    // Handed on: the new holder owns the temporary file, the old one removes nothing.
    fsutil::PreparedReplacement held = std::move(prepared).value();
    ASSERT_TRUE(held.commit().ok());
  }
  EXPECT_EQ(testing::read_file(path), "new");
  // The mode is the one given to prepare_replacement, carried over with the new file.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(temporaries_of(path).empty());

  {
    // Never committed, so leaving the block removes the temporary file and the target keeps its
    // text.
    auto dropped = fsutil::prepare_replacement(path, "never seen");
    ASSERT_TRUE(dropped.ok());
  }
  EXPECT_EQ(testing::read_file(path), "new");
  EXPECT_TRUE(temporaries_of(path).empty());

  // A rename that fails names the file and leaves no temporary file behind.
  const fs::path folder = dir / "folder.json";
  // A plain file cannot be renamed over a folder, so preparing still succeeds and the failure
  // comes only at commit.
  fs::create_directories(folder / "inside");
  auto blocked = fsutil::prepare_replacement(folder, "text");
  ASSERT_TRUE(blocked.ok());
  const auto renamed = blocked->commit();
  ASSERT_FALSE(renamed.ok());
  EXPECT_NE(renamed.error().to_error().chain().find(folder.string()), std::string::npos);
  EXPECT_TRUE(fs::is_directory(folder));
  // `blocked` is still alive here, so the failed commit has itself removed the temporary file,
  // without waiting for the destructor.
  EXPECT_TRUE(temporaries_of(folder).empty());

  // A folder that cannot hold the temporary file fails before anything is written.
  const auto nowhere = fsutil::prepare_replacement(dir / "missing" / "record.json", "text");
  ASSERT_FALSE(nowhere.ok());
  // The temporary name has a dot and a suffix around `record.json`, so this match shows that the
  // error names the target path.
  EXPECT_NE(nowhere.error().to_error().chain().find("missing/record.json"), std::string::npos);
}

TEST(Daw, ExtensionsAndKinds) {
  // Extensions are passed without their dot and matched regardless of case.
  EXPECT_EQ(daw::daw_name_for_extension("RPP"), "Reaper");
  EXPECT_EQ(daw::daw_name_for_extension("Rpp"), "Reaper");
  EXPECT_EQ(daw::daw_name_for_extension("rns"), "Reason");
  EXPECT_FALSE(daw::daw_name_for_extension("wav").has_value());
  EXPECT_EQ(daw::content_type_for_extension("WAV"), ContentType::AudioBounce);
  EXPECT_EQ(daw::content_type_for_extension("MID"), ContentType::Midi);
  EXPECT_EQ(daw::content_type_for_extension("logicx"), ContentType::DawSession);
  EXPECT_EQ(daw::content_type_for_extension(""), ContentType::Other);
  EXPECT_EQ(daw::content_type_for_extension("bak"), ContentType::Other);

  struct Case {
    std::string name;
    std::optional<std::string> ext;
  };
  // An absent extension differs from an empty one: `song` has none, `song.` has an empty one. A
  // dot that starts the name does not begin an extension, so `.rpp` has none, yet in `..rpp` the
  // second dot does. Only the last path component counts, so the dot in `a.b` is ignored.
  const Case cases[] = {
      {".rpp", std::nullopt},
      {".tamsel", std::nullopt},
      {"..", std::nullopt},
      {"song", std::nullopt},
      {"song.", ""},
      {"mix.wav.bak", "bak"},
      {"Live Set.als", "als"},
      {"..rpp", "rpp"},
      {"dir/a.b/c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(daw::extension_of(c.name), c.ext) << c.name;
}

TEST(Daw, ListProjectFiles) {
  testing::TempDir dir;
  for (const char* name : {"b.rpp", "A.rpp", "Song 2.rpp", "Song.rpp", ".rpp", "mix.wav", "Live Set.als"}) {
    testing::write_file(dir / name, "x");
  }
  // Folders are passed over even when their names carry a session extension.
  fs::create_directory(dir / "c.rpp");
  fs::create_directory(dir / "Song.logicx");
  // A link to a file is listed under its own name, while the dangling one below is skipped without
  // an error.
  fs::create_symlink(dir / "b.rpp", dir / "link.ptx");
  fs::create_symlink(dir / "missing", dir / "dangling.cpr");
  auto files = daw::list_project_files(dir.path());
  ASSERT_TRUE(files.ok()) << files.error().chain();
  std::vector<std::string> names;
  for (const auto& p : *files) names.push_back(p.filename().string());
  // The order is by byte value: capitals come before small letters, and `Song 2.rpp` before
  // `Song.rpp` because a space sorts before a dot.
  EXPECT_EQ(names, (std::vector<std::string>{"A.rpp", "Live Set.als", "Song 2.rpp", "Song.rpp", "b.rpp",
                                             "link.ptx"}));
  EXPECT_EQ((*files)[0], dir / "A.rpp");

  // Unlike directory_size, which gives zero, listing a missing folder is an error that names it.
  auto missing = daw::list_project_files(dir / "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "failed to read project root " + (dir / "gone").string() +
                                         ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tamsel::core
