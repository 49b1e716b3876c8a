/*
 * Builds evidence packs from small hand-made projects in temporary folders and checks the folder
 * name, the exact set of files, their contents and the error texts. A project fixture becomes a
 * PackSource, build_pack writes into a destination, and files_in lists what is there afterwards. A
 * separate Python script then judges several finished packs, so build_pack isn't the only judge of
 * its own output. Several failure tests also inspect the destination, because a failed build must
 * leave nothing of its own behind. The suite needs a POSIX shell, Python 3 and pdftotext, and some
 * expected texts hold Linux error numbers.
 */
#include "tamsel/evidence/evidence_pack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/core/json.hpp"
#include "tamsel/testing/child_process.hpp"
#include "tamsel/testing/pack_fixture.hpp"
#include "tamsel/testing/temp_dir.hpp"

namespace tamsel::evidence {
namespace {

namespace fs = std::filesystem;
using core::ContentType;
using tamsel::testing::HandBuiltProject;
using tamsel::testing::read_file;
using tamsel::testing::TempDir;
using tamsel::testing::write_file;

// status stays -1 when the command could not be started or did not exit normally, which can't be
// mistaken for an exit code (0 to 255).
struct Run {
  int status = -1;
  std::string out;
};

// Returns stdout and stderr in one string, so a failed expectation can print what the tool said.
// The added 2>&1 binds to the last command of the line, so pass a single command.
Run run(const std::string& command) {
  Run r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The loop above reads to end of file first: closing while the child still writes could end it
  // with SIGPIPE. pclose gives a wait status, not an exit code, hence the macros below.
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The separate checker that follows verify.txt.
Run outside_check(const fs::path& pack) {
  const fs::path script = fs::path(TAMSEL_SOURCE_DIR) / "testing" / "tools" / "check_pack.py";
  // The quotes keep paths with spaces in one piece, so neither path may itself hold a single
  // quote.
  return run("/usr/bin/python3 '" + script.string() + "' '" + pack.string() + "'");
}

// Looks at one level only and includes dot files, so a staging folder left behind shows up as an
// extra name. Throws if dir doesn't exist.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

PackSource source_of(const HandBuiltProject& p) {
  return PackSource{p.manifest, p.entries, p.objects};
}

// A project of three takes by two contributors; the second take has a project file and audio.
struct ThreeTakes {
  HandBuiltProject project;
  ThreeTakes() {
    // The order of these calls fixes the indexes used below: contributor 0 and key 0 are Ana's,
    // contributor 1 and key 1 are Ben's.
    const auto ana = project.add_contributor("Ana");
    const auto ben = project.add_contributor("Ben \u00c9cole");
    project.add_take(ana, {{ContentType::DawSession, "Song.rpp", "<REAPER_PROJECT 0.1>\n"}});
    // Tests address these by position: content_refs[0] is Song.rpp and content_refs[2] is mix
    // v1.wav. The MIDI file between them is not among the expected files even with every option
    // on.
    project.add_take(ben, {{ContentType::DawSession, "Song.rpp", "<REAPER_PROJECT 0.2>\n"},
                           {ContentType::Midi, "riff.mid", "MThd"},
                           {ContentType::AudioBounce, "Bounces/mix v1.wav", std::string(5000, '\x7f')}});
    project.add_take(ana, {{ContentType::AudioBounce, "Bounces/mix v2.wav", "RIFF....WAVE"}});
  }
  const core::LedgerEntry& take(std::size_t i) const { return project.entries[i]; }
  core::signing::SigningKey& key() { return project.keys[0]; }
  const std::string& signer() const { return project.manifest.contributors[0].contributor_id; }
};

// The file sets hold 6, 5, 4 and 3 names and each file is altered at 3 positions, so this makes 18
// * 3 = 54 checker runs besides the 4 on untouched packs.
TEST(EvidencePack, OutsideCheckPassesWithAndWithoutCopiesAndGuideAndFailsOnAnyChangedByte) {
  ThreeTakes t;
  struct Case {
    bool copies;
    bool guide;
    std::set<std::string> files;
  };
  const std::vector<Case> cases{
      {true,
       true,
       {"Song.rpp", "mix v1.wav", "ledger.json", "certificate.pdf", "verify.txt", "signature.json"}},
      {true, false, {"Song.rpp", "mix v1.wav", "ledger.json", "certificate.pdf", "signature.json"}},
      {false, true, {"ledger.json", "certificate.pdf", "verify.txt", "signature.json"}},
      {false, false, {"ledger.json", "certificate.pdf", "signature.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "copies " << c.copies << " guide " << c.guide);
    TempDir dest;
    // The flags after the take's id are, in order: copy the project file, copy the audio, add
    // verify.txt.
    const PackOptions options{t.take(1).entry_id, c.copies, c.copies, c.guide};
    const auto pack = build_pack(source_of(t.project), t.signer(), t.key(), options, dest.path());
    ASSERT_TRUE(pack) << pack.error().chain();
    EXPECT_EQ(*pack, dest.path() / "late-night-demo-2_2025-03-05_evidence");
    // The destination must hold the pack alone, so the staging folder has to be gone by the time
    // build_pack returns.
    EXPECT_EQ(files_in(dest.path()), std::set<std::string>{"late-night-demo-2_2025-03-05_evidence"});
    EXPECT_EQ(files_in(*pack), c.files);
    const auto ok = outside_check(*pack);
    // Stops here on failure: if the untouched pack didn't pass, the failures expected below would
    // prove nothing.
    ASSERT_EQ(ok.status, 0) << ok.out;

    // One changed byte in any file of the pack, signature.json included, fails the check.
    for (const auto& name : c.files) {
      TempDir copy_root;
      const fs::path copy = copy_root.path() / "pack";
      fs::copy(*pack, copy);
      std::string bytes = read_file(copy / name);
      // An empty file would make bytes.size() - 1 wrap around to a huge index.
      ASSERT_FALSE(bytes.empty());
      for (const std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
        // Starting from the unaltered bytes each time keeps it to one changed byte. For mix
        // v1.wav, 5000 bytes long, the positions are 0, 2500 and 4999.
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        write_file(copy / name, changed);
        const auto bad = outside_check(copy);
        // Exactly 1 is wanted, not any nonzero status: a shell that can't find the interpreter
        // gives 127, which is no verdict on the pack.
        EXPECT_EQ(bad.status, 1) << name << " byte " << at << ": " << bad.out;
      }
    }
  }
}

// The id and key passed to build_pack are a pair, both Ben's, but they need not be those of the
// take's contributor.
TEST(EvidencePack, SignedByTheLocalContributorOverTheLastOfSeveralTakes) {
  ThreeTakes t;
  TempDir dest;
  // The key on this computer is Ben's, the take was signed by Ana.
  const auto& ben = t.project.manifest.contributors[1].contributor_id;
  const auto pack = build_pack(source_of(t.project), ben, t.project.keys[1],
                               PackOptions{t.take(2).entry_id, true, true, true}, dest.path());
  ASSERT_TRUE(pack) << pack.error().chain();
  EXPECT_EQ(files_in(*pack), (std::set<std::string>{"mix v2.wav", "ledger.json", "certificate.pdf",
                                                    "verify.txt", "signature.json"}));
  const auto ok = outside_check(*pack);
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(read_file(*pack / "signature.json").find("\"signed_by_contributor_id\": \"" + ben + "\""),
            std::string::npos);
}

TEST(EvidencePack, AllOptionsOffSignsLedgerAndCertificateOnly) {
  ThreeTakes t;
  TempDir dest;
  // Naming only the take leaves the three flags at their defaults, which have to be off for the
  // file set below to hold.
  const auto pack =
      build_pack(source_of(t.project), t.signer(), t.key(), PackOptions{t.take(0).entry_id}, dest.path());
  ASSERT_TRUE(pack) << pack.error().chain();
  EXPECT_EQ(files_in(*pack), (std::set<std::string>{"ledger.json", "certificate.pdf", "signature.json"}));
  // Hashed from the files on disk, so the digest is tied to what was written. signature.json isn't
  // listed because it carries the digest itself.
  const std::vector<core::PackFileDigest> signed_files{
      {"certificate.pdf", core::signing::sha256_hex(read_file(*pack / "certificate.pdf"))},
      {"ledger.json", core::signing::sha256_hex(read_file(*pack / "ledger.json"))},
  };
  const std::string sig = read_file(*pack / "signature.json");
  EXPECT_EQ(sig.substr(0, 15), "{\n  \"digest\": \"");
  EXPECT_NE(sig.find(core::signing::pack_digest(signed_files)), std::string::npos);
  EXPECT_EQ(sig.back(), '}');
}

// The manifest must be the same in all three packs, while the entries grow with the take: the pack
// for i = 1 holds entries 0 and 1 but not 2.
TEST(EvidencePack, LedgerJsonHoldsTheHistoryUpToTheTakeUnchanged) {
  ThreeTakes t;
  TempDir dest;
  for (std::size_t i = 0; i < 3; ++i) {
    TempDir d;
    const auto pack =
        build_pack(source_of(t.project), t.signer(), t.key(), PackOptions{t.take(i).entry_id}, d.path());
    ASSERT_TRUE(pack) << pack.error().chain();
    const std::string text = read_file(*pack / "ledger.json");
    EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": \"0.2\",\n  \"exported_at\": \""));
    EXPECT_EQ(text.back(), '}');
    auto value = core::json::parse(text);
    ASSERT_TRUE(value);
    const auto& members = value->object;
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].first, "schema_version");
    EXPECT_EQ(members[1].first, "exported_at");
    EXPECT_EQ(members[2].first, "manifest");
    EXPECT_EQ(members[3].first, "entries");
    // The manifest as read, its head at the latest take.
    core::json::Writer mw;
    ASSERT_TRUE(mw.value(members[2].second));
    core::json::Writer want_manifest;
    t.project.manifest.write_json(want_manifest);
    // Both sides go through the same Writer, so the indentation of ledger.json drops out and only
    // names, values and their order are compared.
    EXPECT_EQ(mw.str(), want_manifest.str());
    // Entries 0..i, each exactly its ledger line.
    const auto& entries = members[3].second.array;
    ASSERT_EQ(entries.size(), i + 1);
    for (std::size_t k = 0; k <= i; ++k) {
      core::json::Writer w;
      ASSERT_TRUE(w.value(entries[k]));
      // Written again without the file's indentation, an entry must give its ledger line byte for
      // byte, so a dropped, reordered or reformatted value shows up here.
      EXPECT_EQ(w.str(), t.take(k).serialize());
    }
  }
}

// The folder name comes from the title and the take's date, not from the time of the build, so the
// same take lands on the same path again. The second build must refuse, not overwrite or pick
// another name.
TEST(EvidencePack, SecondBuildIntoTheSameDestinationFailsAndLeavesTheFirst) {
  ThreeTakes t;
  TempDir dest;
  const PackOptions options{t.take(1).entry_id, true, true, true};
  const auto first = build_pack(source_of(t.project), t.signer(), t.key(), options, dest.path());
  ASSERT_TRUE(first);
  const std::string ledger = read_file(*first / "ledger.json");
  const auto second = build_pack(source_of(t.project), t.signer(), t.key(), options, dest.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, first->string() +
                                        " already exists. Remove or rename it, or build the pack again once "
                                        "it's out of the way.");
  EXPECT_EQ(read_file(*first / "ledger.json"), ledger);
  EXPECT_EQ(files_in(dest.path()).size(), 1u);

  // A plain file or a dangling link in the way counts too.
  TempDir other;
  write_file(other / "late-night-demo-2_2025-03-05_evidence", "x");
  EXPECT_FALSE(build_pack(source_of(t.project), t.signer(), t.key(), options, other.path()));
  TempDir third;
  // The link's target doesn't exist. fs::exists follows links and would report false here, so the
  // builder has to look at the link itself.
  fs::create_symlink(third / "nowhere", third / "late-night-demo-2_2025-03-05_evidence");
  EXPECT_FALSE(build_pack(source_of(t.project), t.signer(), t.key(), options, third.path()));
}

// Each case takes a new fixture, spoils one thing in its second take and expects one exact
// message.
TEST(EvidencePack, FailuresLeaveNoHalfBuiltPack) {
  struct Case {
    std::string name;
    std::function<void(ThreeTakes&)> spoil;
    std::string message;
  };
  // The altered paths, hash and time would all end up in file or folder names. Used as it stands,
  // the time would put ../../x/ into the pack folder's path and the hash would lead out of the
  // objects folder, so the build has to reject them by their form.
  const std::vector<Case> cases{
      {"saved copy removed",
       [](ThreeTakes& t) { fs::remove(t.project.objects / t.take(1).content_refs[0].sha256_hash); },
       "Song.rpp was chosen for inclusion, but its saved copy is no longer available"},
      {"saved copy replaced by a folder",
       [](ThreeTakes& t) {
         const auto p = t.project.objects / t.take(1).content_refs[2].sha256_hash;
         fs::remove(p);
         fs::create_directory(p);
       },
       "mix v1.wav was chosen for inclusion, but its saved copy is no longer available"},
      {"saved copy replaced by a link",
       [](ThreeTakes& t) {
         const auto p = t.project.objects / t.take(1).content_refs[0].sha256_hash;
         // The target holds the very bytes that were recorded, so the hash would match; the copy
         // is refused because it is a link.
         write_file(t.project.dir / "elsewhere", "<REAPER_PROJECT 0.2>\n");
         fs::remove(p);
         fs::create_symlink(t.project.dir / "elsewhere", p);
       },
       "Song.rpp was chosen for inclusion, but its saved copy is no longer available"},
      {"saved copy altered",
       [](ThreeTakes& t) {
         // Again 5000 bytes, so a size check would not notice the change; only hashing the content
         // does.
         write_file(t.project.objects / t.take(1).content_refs[2].sha256_hash, std::string(5000, 'x'));
       },
       "the saved copy of mix v1.wav does not match its recorded fingerprint"},
      {"path without a file name",
       [](ThreeTakes& t) { t.project.entries[1].content_refs[0].storage.local_path = "Bounces/.."; },
       "the recorded path \"Bounces/..\" does not end in a plain file name"},
      {"hash that is not a hash",
       [](ThreeTakes& t) { t.project.entries[1].content_refs[0].sha256_hash = "../../../../etc/passwd"; },
       "the ledger records the fingerprint of Song.rpp as \"../../../../etc/passwd\", which is not a SHA-256 "
       "hash"},
      {"time that is not a date",
       [](ThreeTakes& t) { t.project.entries[1].timestamp_local = "../../x/2025"; },
       "the take's time \"../../x/2025\" does not begin with a date (YYYY-MM-DD)"},
      {"copy named like a pack file",
       [](ThreeTakes& t) { t.project.entries[1].content_refs[2].storage.local_path = "x/signature.json"; },
       "signature.json cannot be copied into the pack: the pack uses that name itself"},
      {"two copies of one name",
       [](ThreeTakes& t) { t.project.entries[1].content_refs[2].storage.local_path = "Song.rpp"; },
       "Song.rpp cannot be copied into the pack: another chosen file has the same name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeTakes t;
    c.spoil(t);
    TempDir dest;
    // The folder packs doesn't exist yet, and a build may fail before or after creating it. Both
    // are accepted, which is why the check below first asks whether it exists.
    const auto pack = build_pack(source_of(t.project), t.signer(), t.key(),
                                 PackOptions{t.take(1).entry_id, true, true, true}, dest.path() / "packs");
    ASSERT_FALSE(pack);
    EXPECT_EQ(pack.error().message, c.message) << pack.error().chain();
    // Nothing at all is left, not even a staging folder.
    if (fs::exists(dest.path() / "packs")) {
      EXPECT_TRUE(files_in(dest.path() / "packs").empty());
    }
    EXPECT_FALSE(fs::exists(t.project.dir / "etc"));
  }
}

// A copy option covers whatever the take has of that kind, so a missing kind is no error, while an
// unknown take id is.
TEST(EvidencePack, MissingKindsAndUnknownTakes) {
  ThreeTakes t;
  TempDir dest;
  // Take 3 has audio only: asking for the project file copies nothing and succeeds.
  const auto pack = build_pack(source_of(t.project), t.signer(), t.key(),
                               PackOptions{t.take(2).entry_id, true, false, false}, dest.path());
  ASSERT_TRUE(pack) << pack.error().chain();
  EXPECT_EQ(files_in(*pack), (std::set<std::string>{"ledger.json", "certificate.pdf", "signature.json"}));

  TempDir dest2;
  const auto missing = build_pack(source_of(t.project), t.signer(), t.key(),
                                  PackOptions{"00000000-0000-4000-8000-000000000000"}, dest2.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "checkpoint not found in this project's history");
  EXPECT_TRUE(files_in(dest2.path()).empty());
}

TEST(EvidencePack, CertificateClaimsACopyOnlyWhenThisPackHasIt) {
  ThreeTakes t;
  for (const bool copies : {true, false}) {
    TempDir dest;
    const auto pack = build_pack(source_of(t.project), t.signer(), t.key(),
                                 PackOptions{t.take(1).entry_id, copies, false, false}, dest.path());
    ASSERT_TRUE(pack) << pack.error().chain();
    // The closing - makes pdftotext write to stdout, where run picks it up. If the tool is
    // missing, out holds the shell's message and the ASSERT below prints it.
    const auto text = run("pdftotext -raw '" + (*pack / "certificate.pdf").string() + "' -").out;
    const auto project_line = text.find("Song.rpp");
    ASSERT_NE(project_line, std::string::npos) << text;
    // Runs from the file name to the end of its line. If no newline follows, the length becomes
    // huge and substr stops at the end of the text.
    const auto project_note = text.substr(project_line, text.find('\n', project_line) - project_line);
    EXPECT_NE(project_note.find(copies ? "file copy included in this pack" : "file copy not included"),
              std::string::npos)
        << project_note;
    // The audio copy was never asked for, though the content store holds it.
    const auto audio_line = text.find("mix v1.wav");
    ASSERT_NE(audio_line, std::string::npos);
    // The note is looked for within 120 characters from the name, so a line break between them
    // doesn't matter.
    EXPECT_NE(text.substr(audio_line, 120).find("file copy not included"), std::string::npos);
  }
}

TEST(EvidencePack, UntitledProjectsAndTheTakesOwnDate) {
  HandBuiltProject p(std::nullopt);
  const auto who = p.add_contributor("Solo");
  p.add_take(who, {});
  // In UTC this moment is 2025-01-01T07:59:59.5, so converting the time would give the folder
  // another date and year. The date has to come from the local text as recorded.
  p.entries[0].timestamp_local = "2024-12-31T23:59:59.5-08:00";
  p.sign(p.entries[0], who);
  TempDir dest;
  const auto pack = build_pack(source_of(p), p.manifest.contributors[0].contributor_id, p.keys[0],
                               PackOptions{p.entries[0].entry_id, true, true, true}, dest.path());
  ASSERT_TRUE(pack) << pack.error().chain();
  EXPECT_EQ(pack->filename(), "session_2024-12-31_evidence");
  EXPECT_EQ(outside_check(*pack).status, 0);
  const auto guide = read_file(*pack / "verify.txt");
  EXPECT_NE(guide.find("This folder proves what this session looked like on 2024-12-31T23:59:59.5-08:00"),
            std::string::npos);
}

// On Linux a backslash is an ordinary character in a path, so fs::path::filename would return the
// recorded path whole. The builder has to split at backslashes as well.
TEST(EvidencePack, PathsRecordedOnWindowsAreCopiedUnderTheirLastComponent) {
  HandBuiltProject p;
  const auto who = p.add_contributor("Ana");
  // The audio is (9 << 20) + 7 = 9437191 bytes, an odd size, so the copy ends in a partial block
  // with any power-of-two buffer above one byte.
  p.add_take(who, {{ContentType::DawSession, "Projects\\Song.rpp", "<REAPER_PROJECT 0.3>\n"},
                   // Large enough to be copied with the writing on a thread of its own.
                   {ContentType::AudioBounce, "Audio\\take1.wav", std::string((9 << 20) + 7, '\x55')}});
  TempDir dest;
  const auto pack = build_pack(source_of(p), p.manifest.contributors[0].contributor_id, p.keys[0],
                               PackOptions{p.entries[0].entry_id, true, true, true}, dest.path());
  ASSERT_TRUE(pack) << pack.error().chain();
  EXPECT_EQ(files_in(*pack), (std::set<std::string>{"Song.rpp", "take1.wav", "ledger.json", "certificate.pdf",
                                                    "verify.txt", "signature.json"}));
  const auto ok = outside_check(*pack);
  EXPECT_EQ(ok.status, 0) << ok.out;
  const auto text = run("pdftotext -raw '" + (*pack / "certificate.pdf").string() + "' -").out;
  EXPECT_NE(text.find("take1.wav"), std::string::npos) << text;
  EXPECT_EQ(text.find("Audio\\"), std::string::npos) << text;
}

// Titles whose pack folder name is as long as the file system allows, or one byte longer.
TEST(EvidencePack, LongNamesAreBuiltUpToWhatTheFileSystemAllows) {
  const std::string cjk = "\u97f3";  // three bytes in UTF-8
  const auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The sums are 75 * 3 + 20 = 245, 78 * 3 + 1 + 20 = 255 and 79 * 3 + 20 = 257. The limit of 255
  // counts bytes, not characters, so 79 of these characters are already too many.
  struct Case {
    std::string title;
    std::size_t name_bytes;  // of the pack folder's name
    bool built;
  };
  // "_2025-03-05_evidence" adds 20 bytes to the slug.
  const std::vector<Case> cases{
      {repeat(cjk, 75), 245, true},
      {repeat(cjk, 78) + "a", 255, true},
      {repeat(cjk, 79), 257, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_bytes);
    HandBuiltProject p(c.title);
    const auto who = p.add_contributor("Ana");
    p.add_take(who, {{ContentType::DawSession, "Song.rpp", "<REAPER_PROJECT 0.1>\n"}});
    TempDir dest;
    const auto pack = build_pack(source_of(p), p.manifest.contributors[0].contributor_id, p.keys[0],
                                 PackOptions{p.entries[0].entry_id, true, false, true}, dest.path());
    const std::string name = c.title + "_2025-03-05_evidence";
    // Checks the table itself: a wrong name_bytes could otherwise put a case on the other side of
    // the limit unnoticed.
    ASSERT_EQ(name.size(), c.name_bytes);
    if (c.built) {
      ASSERT_TRUE(pack) << pack.error().chain();
      EXPECT_EQ(pack->filename(), name);
      EXPECT_EQ(outside_check(*pack).status, 0);
    } else {
      ASSERT_FALSE(pack);
      // 36 is ENAMETOOLONG on Linux; other systems may number it differently.
      EXPECT_EQ(pack.error().chain(),
                "failed to create " + (dest / name).string() + ": File name too long (os error 36)");
    }
    EXPECT_EQ(files_in(dest.path()), c.built ? std::set<std::string>{name} : std::set<std::string>{});
  }
}

// What stands where the pack folder would go: something already there is "already exists"; a path
// that cannot be looked up is "failed to create" with the system's reason.
TEST(EvidencePack, WhatStandsInTheWayOfThePackFolderIsNamedForWhatItIs) {
  ThreeTakes t;
  const std::string name = "late-night-demo-2_2025-03-05_evidence";
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& root)> destination;  // prepares the root, returns the destination
    std::string cause;                                          // empty: "already exists"
  };
  const std::vector<Case> cases{
      {"a folder at the pack's path",
       [&](const fs::path& root) {
         fs::create_directories(root / name);
         return root;
       },
       ""},
      {"a file at the pack's path",
       [&](const fs::path& root) {
         write_file(root / name, "x");
         return root;
       },
       ""},
      {"a destination that is a file",
       [](const fs::path& root) {
         write_file(root / "notes.txt", "x");
         return root / "notes.txt";
       },
       "Not a directory (os error 20)"},
      {"a destination through a loop of links",
       [](const fs::path& root) {
         // a points to b and b to a, so following either never ends and the system gives up with
         // ELOOP.
         fs::create_symlink(root / "b", root / "a");
         fs::create_symlink(root / "a", root / "b");
         return root / "a";
       },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const fs::path destination = c.destination(root.path());
    // Taken after the case has prepared the root, so the comparison at the end sees only what the
    // build added or removed.
    const auto before = files_in(root.path());
    const auto pack = build_pack(source_of(t.project), t.signer(), t.key(),
                                 PackOptions{t.take(1).entry_id, true, true, true}, destination);
    ASSERT_FALSE(pack);
    const fs::path path = destination / name;
    if (c.cause.empty()) {
      EXPECT_EQ(pack.error().chain(), path.string() +
                                          " already exists. Remove or rename it, or build the pack again "
                                          "once it's out of the way.");
    } else {
      EXPECT_EQ(pack.error().chain(), "failed to create " + path.string() + ": " + c.cause);
    }
    EXPECT_EQ(files_in(root.path()), before);
  }
}

std::set<std::string> staging_folders_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& name : files_in(dir)) {
    if (name.starts_with(".tamsel-pack-")) names.insert(name);
  }
  return names;
}

// A build killed midway leaves its staging folder; the next build into that destination removes it,
// but never the staging folder of a build that is still running.
TEST(EvidencePack, TheNextBuildRemovesWhatAKilledBuildLeftButNotWhatARunningOneHolds) {
  ThreeTakes t;
  TempDir dest;
  // The saved project file of take 2 becomes a pipe: a build that copies it waits there, with its
  // staging folder made and held, until it is killed.
  const fs::path saved = t.project.objects / t.take(1).content_refs[0].sha256_hash;
  fs::remove(saved);
  // Opening a pipe for reading blocks until someone opens it for writing, and nothing here does.
  ASSERT_EQ(::mkfifo(saved.c_str(), 0600), 0);
  // The build needs a process of its own, because SIGKILL has to end it without any cleanup code
  // running.
  tamsel::testing::ChildProcess stuck([&] {
    const auto pack = build_pack(source_of(t.project), t.signer(), t.key(),
                                 PackOptions{t.take(1).entry_id, true, false, false}, dest.path());
    return pack ? 0 : 1;
  });
  ASSERT_TRUE(stuck.started());
  std::set<std::string> staging;
  // Waits about 1000 * 10 ms = 10 s at most and stops once a folder shows up. If none does, the
  // set stays empty and the ASSERT below reports it.
  for (int i = 0; i < 1000 && staging.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    staging = staging_folders_in(dest.path());
  }
  ASSERT_EQ(staging.size(), 1u);
  const std::string held = *staging.begin();
  // A leftover of a build killed earlier, with a half-written copy, and folders that only look alike.
  const std::string leftover = ".tamsel-pack-0badcafe";
  write_file(dest / leftover / "mix v1.wav", std::string(4096, 'x'));
  // These names differ from the leftover's only in their ending: one isn't hexadecimal, the other
  // is in capitals. The cleanup has to match strictly, because it deletes what it matches.
  fs::create_directories(dest / ".tamsel-pack-notmine");
  fs::create_directories(dest / ".tamsel-pack-0BADCAFE");

  // A build while the first one runs: the leftover goes, the running build's folder stays.
  const auto second = build_pack(source_of(t.project), t.signer(), t.key(),
                                 PackOptions{t.take(2).entry_id, false, true, false}, dest.path());
  // This build can finish while the first one hangs, because its take has only audio and so never
  // needs the pipe.
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(staging_folders_in(dest.path()),
            (std::set<std::string>{".tamsel-pack-0BADCAFE", held, ".tamsel-pack-notmine"}));

  // Killed midway, the first build's folder is a leftover too, and the next build removes it.
  stuck.kill(SIGKILL);
  // SIGKILL is 9, so this is 137. Waiting also makes sure the process is gone, and its hold on the
  // folder with it, before the next build looks.
  EXPECT_EQ(stuck.wait(), 128 + SIGKILL);
  EXPECT_TRUE(fs::exists(dest / held));
  // Another title gives another pack name. The second build's pack still stands in this
  // destination, and one of the same name would be refused.
  HandBuiltProject other(std::string("Other Song"));
  other.add_contributor("Ana");
  other.add_take(0, {});
  const auto third = build_pack(source_of(other), other.manifest.contributors[0].contributor_id,
                                other.keys[0], PackOptions{other.entries[0].entry_id}, dest.path());
  ASSERT_TRUE(third) << third.error().chain();
  EXPECT_EQ(staging_folders_in(dest.path()),
            (std::set<std::string>{".tamsel-pack-0BADCAFE", ".tamsel-pack-notmine"}));
  EXPECT_EQ(outside_check(*second).status, 0);
  EXPECT_EQ(outside_check(*third).status, 0);
}

}  // namespace
}  // namespace tamsel::evidence
