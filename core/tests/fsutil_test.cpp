#include "tamsel/core/fsutil.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(*size, 100u);
  EXPECT_EQ(*fsutil::directory_size(dir / "missing"), 0u);
  EXPECT_EQ(*fsutil::directory_size(dir / "a.bin"), 0u);
}

TEST(Fsutil, IsFileInAndObjectFilePresent) {
  testing::TempDir dir;
  testing::write_file(dir / "obj1", "x");
  fs::create_directory(dir / "obj2");
  fs::create_symlink(dir / "obj1", dir / "obj3");
  EXPECT_TRUE(fsutil::is_file_in(dir.path(), "obj1"));
  EXPECT_FALSE(fsutil::is_file_in(dir.path(), "obj2"));
  EXPECT_TRUE(fsutil::is_file_in(dir.path(), "obj3"));
  EXPECT_FALSE(fsutil::is_file_in(dir.path(), "nothing"));
  const std::set<std::string, std::less<>> keep = {"obj3"};
  EXPECT_TRUE(blob_store::object_file_present(keep, dir.path(), "obj1"));
  EXPECT_FALSE(blob_store::object_file_present(keep, dir.path(), "obj2"));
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

TEST(Daw, ExtensionsAndKinds) {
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
  fs::create_directory(dir / "c.rpp");
  fs::create_directory(dir / "Song.logicx");
  fs::create_symlink(dir / "b.rpp", dir / "link.ptx");
  fs::create_symlink(dir / "missing", dir / "dangling.cpr");
  auto files = daw::list_project_files(dir.path());
  ASSERT_TRUE(files.ok()) << files.error().chain();
  std::vector<std::string> names;
  for (const auto& p : *files) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"A.rpp", "Live Set.als", "Song 2.rpp", "Song.rpp", "b.rpp",
                                             "link.ptx"}));
  EXPECT_EQ((*files)[0], dir / "A.rpp");

  auto missing = daw::list_project_files(dir / "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "failed to read project root " + (dir / "gone").string() +
                                         ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tamsel::core
