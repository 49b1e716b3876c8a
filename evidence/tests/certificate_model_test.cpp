/*
 * Checks how a certificate's texts, file facts and chain verdict are derived from a project's
 * manifest, entries and stored objects. The tests build a HandBuiltProject, registering
 * contributors first because a take needs the handle add_contributor returns, then edit entries or
 * objects in place and read the outcome through model_of. An entry edited after add_take has to be
 * signed again if its chain is expected to verify; tests that want a broken chain leave that step
 * out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tamsel/evidence/certificate.hpp"
#include "tamsel/testing/pack_fixture.hpp"

namespace tamsel::evidence {
namespace {

namespace fs = std::filesystem;
using core::ContentType;
using tamsel::testing::HandBuiltProject;

// Takes a position in p.entries, not an id, and it must be below entries.size(). The model is
// rebuilt from the project's present state on each call, so an edit made between two calls shows
// up in the second.
Result<CertificateModel> model_of(const HandBuiltProject& p, std::size_t take) {
  return certificate_model(p.manifest, p.entries, p.objects, p.entries[take].entry_id);
}

TEST(CertificateModel, TextsOfATake) {
  HandBuiltProject p;
  const auto ana = p.add_contributor("Ana");
  p.add_take(ana, {{ContentType::DawSession, "Song.rpp", std::string(512, 'a')}});
  p.entries[0].timestamp_local = "2025-03-05T14:07:59.123+01:00";
  // The edited timestamp leaves the signature made by add_take stale; without this step the
  // verdict could not be "verified, no gaps".
  p.sign(p.entries[0], ana);
  const auto m = model_of(p, 0);
  ASSERT_TRUE(m) << m.error().chain();
  EXPECT_EQ(m->entry_id, p.entries[0].entry_id);
  EXPECT_EQ(m->work_id, p.manifest.work_id);
  EXPECT_EQ(m->take_label, "Take 1 \u00b7 5 Mar 2025, 14:07");
  EXPECT_EQ(m->timestamp_local, "2025-03-05T14:07:59.123+01:00");
  EXPECT_EQ(m->files_summary, "1 file \u00b7 512 B");
  EXPECT_EQ(m->verification_summary, "verified, no gaps");
  EXPECT_EQ(m->signers_summary, "1 signer");
  EXPECT_EQ(m->signer_name, "Ana");
  EXPECT_EQ(m->key_created, "2 Jan 2025, 10:00");
  EXPECT_EQ(
      m->statement,
      "On 5 Mar 2025, 14:07, Ana held these exact files, signed with a key created on 2 Jan 2025, 10:00. Any "
      "change to them after that date breaks the signature \u2014 so this is what the work looked like "
      "before "
      "anything else existed.");
  ASSERT_TRUE(m->project_file);
  EXPECT_EQ(*m->project_file,
            (CertificateFile{"Song.rpp", core::signing::sha256_hex(std::string(512, 'a')), 512, true}));
  EXPECT_FALSE(m->audio_file);
  EXPECT_EQ(m->causal_position, 0u);

  const auto missing = certificate_model(p.manifest, p.entries, p.objects, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "checkpoint not found in this project's history");
}

TEST(CertificateModel, FilesSignersAndCopies) {
  HandBuiltProject p;
  const auto ana = p.add_contributor("Ana");
  const auto ben = p.add_contributor("Ben");
  p.add_take(ana, {});
  // Sizes add up to 1000 + 1 + 536 + 0 = 1537 bytes, shown as 1.5 KB, and the empty notes.txt
  // still counts as the fourth file. Of the two DAW sessions the first becomes the project file,
  // and its folder is dropped from the name.
  p.add_take(ben, {{ContentType::DawSession, "a/First.rpp", std::string(1000, 'x')},
                   {ContentType::DawSession, "Second.rpp", "y"},
                   {ContentType::AudioBounce, "mix.wav", std::string(536, 'z'), false},
                   {ContentType::Other, "notes.txt", ""}});
  p.add_take(ana, {{ContentType::AudioBounce, "b.wav", std::string(1048576, 'b')}});
  p.add_take(p.add_contributor("Cleo"), {});

  auto m = model_of(p, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->files_summary, "0 files \u00b7 0 B");
  EXPECT_EQ(m->signers_summary, "1 signer");
  EXPECT_FALSE(m->project_file);
  EXPECT_FALSE(m->audio_file);

  m = model_of(p, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->files_summary, "4 files \u00b7 1.5 KB");
  EXPECT_EQ(m->signers_summary, "2 signers");
  ASSERT_TRUE(m->project_file && m->audio_file);
  EXPECT_EQ(m->project_file->file_name, "First.rpp");
  EXPECT_TRUE(m->project_file->copy_available);
  EXPECT_EQ(m->audio_file->file_name, "mix.wav");
  EXPECT_FALSE(m->audio_file->copy_available);  // never kept

  m = model_of(p, 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->files_summary, "1 file \u00b7 1.0 MB");
  EXPECT_EQ(m->signers_summary, "2 signers");  // Cleo signed only later
  EXPECT_EQ(m->take_label.substr(0, 7), "Take 3 ");

  // A saved copy removed, or replaced by a folder or a link, is not available.
  const auto hash = p.entries[1].content_refs[0].sha256_hash;
  fs::remove(p.objects / hash);
  EXPECT_FALSE(model_of(p, 1)->project_file->copy_available);
  fs::create_directory(p.objects / hash);
  EXPECT_FALSE(model_of(p, 1)->project_file->copy_available);
  fs::remove(p.objects / hash);
  // The link's target holds the same 1000 bytes as the lost copy, so it is being a link, not wrong
  // content, that makes the copy unavailable.
  tamsel::testing::write_file(p.dir / "real", std::string(1000, 'x'));
  fs::create_symlink(p.dir / "real", p.objects / hash);
  EXPECT_FALSE(model_of(p, 1)->project_file->copy_available);
}

TEST(CertificateModel, ChainVerdictCoversOnlyTheEntriesUpToTheTake) {
  HandBuiltProject p;
  const auto ana = p.add_contributor("Ana");
  for (int i = 0; i < 3; ++i) p.add_take(ana, {});
  // Entry 2 is not signed again, so the verdict for take index 1 still holds while index 2 fails.
  // The later edit to entry 0 lies within the range of index 1 and spoils that one too.
  p.entries[2].notes = "changed after signing";
  EXPECT_EQ(model_of(p, 1)->verification_summary, "verified, no gaps");
  EXPECT_EQ(model_of(p, 2)->verification_summary, "issue found \u2014 see Check history");
  p.entries[0].notes = "changed too";
  EXPECT_EQ(model_of(p, 1)->verification_summary, "issue found \u2014 see Check history");
}

TEST(CertificateModel, UnknownSignerAndRawTimes) {
  HandBuiltProject p;
  const auto ana = p.add_contributor("Ana");
  p.manifest.contributors[0].key_created_at = "last spring";
  p.add_take(ana, {});
  p.entries[0].timestamp_local = "yesterday";
  p.sign(p.entries[0], ana);
  auto m = model_of(p, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->key_created, "last spring");
  EXPECT_EQ(m->take_label, "Take 1 \u00b7 yesterday");
  EXPECT_TRUE(
      m->statement.starts_with("On yesterday, Ana held these exact files, signed with a key created on last "
                               "spring."));

  // No contributor has this id, so the name and key date fall back to fixed words instead of
  // failing the whole model.
  p.entries[0].contributor_id = "someone-else";
  m = model_of(p, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->signer_name, "unknown");
  EXPECT_EQ(m->key_created, "an unknown date");
  EXPECT_EQ(m->verification_summary, "issue found \u2014 see Check history");
}

}  // namespace
}  // namespace tamsel::evidence
