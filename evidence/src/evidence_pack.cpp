#include "tamsel/evidence/evidence_pack.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "tamsel/core/error.hpp"
#include "tamsel/core/fsutil.hpp"
#include "tamsel/core/hash.hpp"
#include "tamsel/core/json.hpp"
#include "tamsel/core/timestamp.hpp"
#include "tamsel/core/utf8.hpp"
#include "tamsel/evidence/certificate.hpp"
#include "tamsel/evidence/certificate_pdf.hpp"
#include "tamsel/evidence/verify_guide.hpp"

namespace tamsel::evidence {

namespace {

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_hex(char c, bool lowercase_only) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowercase_only && c >= 'A' && c <= 'F');
}

bool is_calendar_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = 0; i < lengths[p]; ++i) {
      const char c = s[starts[p] + i];
      if (c < '0' || c > '9') return false;
      parts[p] = parts[p] * 10 + (c - '0');
    }
  }
  const int year = parts[0];
  const int month = parts[1];
  const int day = parts[2];
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= last;
}

namespace fs = std::filesystem;

constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;
constexpr std::string_view kLedgerJson = "ledger.json";
constexpr std::string_view kCertificatePdf = "certificate.pdf";
constexpr std::string_view kVerifyTxt = "verify.txt";
constexpr std::string_view kSignatureJson = "signature.json";

std::string os_error_text(int err) {
  return core::IoError::from_errno(err).text();
}

// Creates a new file (never following or replacing anything at the path), writes `bytes`, flushes
// it to disk and closes it; returns 0 or the errno of the failure.
int write_new_file(const fs::path& path, std::string_view bytes) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno;
  if (const int err = core::fsutil::write_all(fd.get(), bytes.data(), bytes.size())) return err;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

// Staging folders are named ".tamsel-pack-" and eight lowercase hexadecimal digits: short, so that a
// pack name the file system allows is never refused for the name it is built under.
constexpr std::string_view kStagingPrefix = ".tamsel-pack-";
constexpr std::size_t kStagingDigits = 8;

bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix) || name.size() != kStagingPrefix.size() + kStagingDigits)
    return false;
  for (const char c : name.substr(kStagingPrefix.size())) {
    if (!is_hex(c, true)) return false;
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder a pack is assembled in, beside its final place. The build holds an exclusive lock on
// the folder for as long as it runs, so that another build can tell it from the leftover of a build
// that was killed. Removed with everything in it unless released (moved into place).
class StagingFolder {
 public:
  StagingFolder(fs::path dir, core::UniqueFd fd) : dir_(std::move(dir)), fd_(std::move(fd)) {}
  ~StagingFolder() {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  StagingFolder(StagingFolder&& other) noexcept : dir_(std::move(other.dir_)), fd_(std::move(other.fd_)) {
    other.dir_.clear();
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  StagingFolder& operator=(StagingFolder&&) = delete;

  [[nodiscard]] const fs::path& path() const { return dir_; }
  [[nodiscard]] int fd() const { return fd_.get(); }
  // The folder has been moved into place: it stays.
  void release() { dir_.clear(); }

 private:
  fs::path dir_;
  core::UniqueFd fd_;  // the folder, locked
};

// Opens and locks a staging folder without waiting; none when it is gone, not a folder, or held by a
// running build. The path must still name the folder that was locked (`st` receives it).
core::UniqueFd lock_staging_folder(const fs::path& dir, struct stat& st) {
  core::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fd;
  struct stat now {};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &st) != 0 ||
      ::lstat(dir.c_str(), &now) != 0 || !same_file(st, now)) {
    return core::UniqueFd();
  }
  return fd;
}

// Removes the staging folders in `destination` that no running build holds: what builds that were
// killed midway left behind. Anything that cannot be looked at or removed is left as it is.
void remove_abandoned_staging(const fs::path& destination) {
  DIR* dir = ::opendir(destination.c_str());
  if (dir == nullptr) return;
  std::vector<fs::path> candidates;
  while (const dirent* e = ::readdir(dir)) {
    if (is_staging_name(e->d_name)) candidates.push_back(destination / e->d_name);
  }
  ::closedir(dir);
  for (const auto& path : candidates) {
    struct stat st {};
    const core::UniqueFd locked = lock_staging_folder(path, st);
    if (!locked.valid()) continue;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
}

// A locked staging folder of a fresh name in `destination`, made with the usual permissions.
Result<StagingFolder> make_staging_folder(const fs::path& destination, const fs::path& pack) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = destination / fmt::format("{}{:08x}", kStagingPrefix, random());
    if (::mkdir(dir.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return Error(fmt::format("failed to create {}", core::display_path(pack)), {os_error_text(errno)});
    }
    // Another build may take a folder it finds unlocked for a leftover and remove it before this one
    // holds it: then the name is given up and another one tried.
    struct stat st {};
    if (core::UniqueFd locked = lock_staging_folder(dir, st); locked.valid())
      return StagingFolder(dir, std::move(locked));
  }
  return Error(fmt::format("failed to create {}", core::display_path(pack)), {"no free temporary name"});
}

Error already_exists(const fs::path& pack) {
  return Error(
      fmt::format("{} already exists. Remove or rename it, or build the pack again once it's out of the way.",
                  core::display_path(pack)));
}

// Whether anything (a file, a folder, a link) is at the pack's path. A look-up that fails for any
// reason but "not found" tells nothing: it fails the build as "failed to create {}" with the
// system's error.
Result<bool> something_at(const fs::path& pack) {
  struct stat st {};
  if (::lstat(pack.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Error(fmt::format("failed to create {}", core::display_path(pack)), {os_error_text(errno)});
}

// The first reference of the given kind, in recorded order.
const core::ContentReference* first_ref(const core::LedgerEntry& take, core::ContentType type) {
  for (const auto& ref : take.content_refs) {
    if (ref.content_type == type) return &ref;
  }
  return nullptr;
}

}  // namespace

std::string title_slug(const std::optional<std::string>& title) {
  const std::string_view source = title ? std::string_view(*title) : std::string_view("session");
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8(source);
  lower.toLower(icu::Locale::getRoot());

  // Non-alphanumeric characters separate words; empty words vanish.
  std::string slug;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    if (!slug.empty()) slug += '-';
    slug += word;
    word.clear();
  };
  for (std::int32_t i = 0; i < lower.length();) {
    const UChar32 c = lower.char32At(i);
    i += U16_LENGTH(c);
    if (c == '-' || !is_alphanumeric(c)) {
      flush();
      continue;
    }
    icu::UnicodeString(c).toUTF8String(word);
  }
  flush();
  return slug.empty() ? std::string("session") : slug;
}

Result<std::string> pack_folder_name(const std::optional<std::string>& title,
                                     std::string_view timestamp_local) {
  const std::string_view date = timestamp_local.substr(0, 10);
  if (!is_calendar_date(date)) {
    return Error(fmt::format("the take's time {:?} does not begin with a date (YYYY-MM-DD)",
                             core::utf8::lossy(timestamp_local)));
  }
  return fmt::format("{}_{}_evidence", title_slug(title), date);
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!is_hex(c, true)) return false;
  }
  return true;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i], false)) return false;
  }
  return true;
}

std::string last_path_component(std::string_view local_path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= local_path.size()) {
    std::size_t end = local_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = local_path.size();
    const std::string_view component = local_path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last == "..") return {};
  return core::utf8::lossy(last);
}

Result<std::string> pack_copy_name(std::string_view local_path) {
  std::string name = last_path_component(local_path);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return Error(fmt::format("the recorded path {:?} does not end in a plain file name",
                             core::utf8::lossy(local_path)));
  }
  return name;
}

std::string signature_json(const PackSignature& signature) {
  core::json::Writer w(core::json::Style::Pretty);
  w.begin_object();
  w.key("digest");
  w.string(signature.digest);
  w.key("signature");
  w.string(signature.signature);
  w.key("signed_by_contributor_id");
  w.string(signature.signed_by_contributor_id);
  w.end_object();
  return w.take();
}

std::string ledger_json(const core::WorkManifest& manifest, std::span<const core::LedgerEntry> entries,
                        std::string_view exported_at) {
  core::json::Writer w(core::json::Style::Pretty);
  w.begin_object();
  w.key("schema_version");
  w.string("0.2");
  w.key("exported_at");
  w.string(exported_at);
  w.key("manifest");
  manifest.write_json(w);
  w.key("entries");
  w.begin_array();
  for (const auto& entry : entries) entry.write_json(w);
  w.end_array();
  w.end_object();
  return w.take();
}

Status copy_saved_file(const fs::path& objects_dir, const core::ContentReference& ref,
                       const fs::path& pack_dir, std::vector<core::PackFileDigest>& digests) {
  TAMSEL_TRY_ASSIGN(name, pack_copy_name(ref.storage.local_path));
  const auto unavailable = [&] {
    return Error(fmt::format("{} was chosen for inclusion, but its saved copy is no longer available", name));
  };
  if (!is_sha256_hex(ref.sha256_hash)) {
    return Error(fmt::format("the ledger records the fingerprint of {} as {:?}, which is not a SHA-256 hash",
                             name, core::utf8::lossy(ref.sha256_hash)));
  }
  const fs::path source = objects_dir / ref.sha256_hash;
  core::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return unavailable();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unavailable();

  const auto copy_failed = [&](std::string cause) {
    return Error(fmt::format("failed to copy {} into the pack", name), {std::move(cause)});
  };
  const fs::path target = pack_dir / name;
  core::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return copy_failed(os_error_text(errno));

  // The copy is hashed as it is written, so that what the pack holds is what was checked; one read
  // pass, the hashing of each block overlapping the writing of the one before.
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const core::hash::StreamedDigest streamed = core::hash::hash_and_copy(in.get(), out.get());
  if (streamed.stop == core::hash::StreamedDigest::Stop::ReadFailed) {
    return copy_failed(core::CoreError::io_errno(source, streamed.error).fmt());
  }
  if (streamed.stop != core::hash::StreamedDigest::Stop::End)
    return copy_failed(os_error_text(streamed.error));
  if (::fsync(out.get()) != 0) return copy_failed(os_error_text(errno));
  if (const int err = out.close()) return copy_failed(os_error_text(err));

  const std::string& actual = streamed.digest.sha256;
  if (actual != ref.sha256_hash) {
    return Error(fmt::format("the saved copy of {} does not match its recorded fingerprint", name),
                 {fmt::format("recorded SHA-256 {}, saved copy {}", ref.sha256_hash, actual)});
  }
  digests.push_back(core::PackFileDigest{name, ref.sha256_hash});
  return {};
}

Status record_file_digest(const fs::path& pack_dir, const fs::path& file,
                          std::vector<core::PackFileDigest>& digests) {
  const auto read_failed = [&](int err) {
    return Error(fmt::format("failed to read back {}", core::display_path(file)), {os_error_text(err)});
  };
  core::UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return read_failed(errno);
  std::string bytes;
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    const ssize_t n = core::fsutil::read_some(in.get(), buffer.data(), buffer.size());
    if (n < 0) return read_failed(errno);
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  std::string name = file.native();
  const std::string& prefix = pack_dir.native();
  if (name.starts_with(prefix) && name.size() > prefix.size() && name[prefix.size()] == '/') {
    name.erase(0, prefix.size() + 1);
  }
  digests.push_back(core::PackFileDigest{core::utf8::lossy(name), core::signing::sha256_hex(bytes)});
  return {};
}

Result<fs::path> build_pack(const PackSource& source, std::string_view signer_id,
                            const core::signing::SigningKey& key, const PackOptions& options,
                            const fs::path& destination, const core::Clock& clock) {
  // 1. The take.
  const core::LedgerEntry* take = nullptr;
  std::size_t index = 0;
  for (; index < source.entries.size(); ++index) {
    if (source.entries[index].entry_id == options.entry_id) {
      take = &source.entries[index];
      break;
    }
  }
  if (take == nullptr) return Error(std::string(kCheckpointNotFound));

  // 2. The certificate's model; it says a copy is included only when this pack includes one.
  TAMSEL_TRY_ASSIGN(model,
                    certificate_model(source.manifest, source.entries, source.objects_dir, options.entry_id));

  // The copies this pack takes, with names checked before anything touches the file system.
  struct Copy {
    const core::ContentReference* ref;
    std::string name;
  };
  std::vector<Copy> copies;
  const auto choose = [&](bool wanted, core::ContentType type) -> Status {
    if (!wanted) return {};
    const core::ContentReference* ref = first_ref(*take, type);
    if (ref == nullptr) return {};
    TAMSEL_TRY_ASSIGN(name, pack_copy_name(ref->storage.local_path));
    if (!is_sha256_hex(ref->sha256_hash)) {
      return Error(
          fmt::format("the ledger records the fingerprint of {} as {:?}, which is not a SHA-256 hash", name,
                      core::utf8::lossy(ref->sha256_hash)));
    }
    for (const std::string_view taken : {kLedgerJson, kCertificatePdf, kVerifyTxt, kSignatureJson}) {
      if (name == taken)
        return Error(fmt::format("{} cannot be copied into the pack: the pack uses that name itself", name));
    }
    for (const auto& other : copies) {
      if (other.name == name) {
        return Error(
            fmt::format("{} cannot be copied into the pack: another chosen file has the same name", name));
      }
    }
    copies.push_back(Copy{ref, std::move(name)});
    return {};
  };
  TAMSEL_TRY(choose(options.include_project_file, core::ContentType::DawSession));
  TAMSEL_TRY(choose(options.include_audio, core::ContentType::AudioBounce));
  if (model.project_file) model.project_file->copy_available = options.include_project_file;
  if (model.audio_file) model.audio_file->copy_available = options.include_audio;

  // 3, 4. The pack folder's name and place.
  TAMSEL_TRY_ASSIGN(pack_name, pack_folder_name(source.manifest.title, take->timestamp_local));
  const fs::path pack = destination / pack_name;
  TAMSEL_TRY_ASSIGN(taken, something_at(pack));
  if (taken) return already_exists(pack);

  // 5. Destination folders, then a staging folder beside the pack's final place, after removing
  // what builds killed midway left there.
  {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
      return Error(fmt::format("failed to create {}", core::display_path(pack)), {os_error_text(ec.value())});
  }
  remove_abandoned_staging(destination);
  TAMSEL_TRY_ASSIGN(staging_folder, make_staging_folder(destination, pack));
  const fs::path staging = staging_folder.path();
  std::vector<core::PackFileDigest> digests;

  // 6, 7. The copies, each on a thread of its own (they are independent files, often large); the
  // outcome is the one of copying them in order: the first failure, in order, ends the build.
  {
    std::vector<Status> outcomes(copies.size());
    std::vector<std::vector<core::PackFileDigest>> copied(copies.size());
    {
      std::vector<std::jthread> workers;
      workers.reserve(copies.size());
      for (std::size_t i = 0; i < copies.size(); ++i) {
        workers.emplace_back([&, i] {
          try {
            outcomes[i] = copy_saved_file(source.objects_dir, *copies[i].ref, staging, copied[i]);
          } catch (const std::exception& e) {
            outcomes[i] = Error(fmt::format("failed to copy {} into the pack", copies[i].name), {e.what()});
          }
        });
      }
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
      TAMSEL_TRY(std::move(outcomes[i]));
      digests.insert(digests.end(), copied[i].begin(), copied[i].end());
    }
  }

  // 8. ledger.json: the history up to and including the take.
  {
    const fs::path path = staging / kLedgerJson;
    const auto text = ledger_json(source.manifest, source.entries.subspan(0, index + 1),
                                  core::timestamp::format_rfc3339(clock.now()));
    if (const int err = write_new_file(path, text)) {
      return core::CoreError::io_errno(pack / kLedgerJson, err)
          .to_error()
          .context("failed to write ledger.json");
    }
    TAMSEL_TRY(record_file_digest(staging, path, digests));
  }

  // 9. certificate.pdf.
  {
    const fs::path path = staging / kCertificatePdf;
    TAMSEL_TRY(write_certificate_pdf(path, model));
    TAMSEL_TRY(record_file_digest(staging, path, digests));
  }

  // 10. verify.txt.
  if (options.include_verify_text) {
    const fs::path path = staging / kVerifyTxt;
    if (const int err =
            write_new_file(path, verify_text(source.manifest.title, source.manifest.work_id, model))) {
      return Error("failed to write verify.txt", {os_error_text(err)});
    }
    TAMSEL_TRY(record_file_digest(staging, path, digests));
  }

  // 11, 12. The pack signature over every file above.
  const auto signed_pack = core::signing::sign_pack(digests, key);
  const PackSignature body{signed_pack.digest, signed_pack.signature, std::string(signer_id)};
  if (const int err = write_new_file(staging / kSignatureJson, signature_json(body))) {
    return Error("failed to write signature.json", {os_error_text(err)});
  }

  // Move the finished pack into place, never over something that appeared meanwhile.
  ::fsync(staging_folder.fd());
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, pack.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err == EEXIST) return already_exists(pack);
    if (err != EINVAL && err != ENOSYS) {
      return Error(fmt::format("failed to create {}", core::display_path(pack)), {os_error_text(err)});
    }
    // A file system without exclusive rename: check, then rename.
    TAMSEL_TRY_ASSIGN(appeared, something_at(pack));
    if (appeared) return already_exists(pack);
    if (::rename(staging.c_str(), pack.c_str()) != 0) {
      return Error(fmt::format("failed to create {}", core::display_path(pack)), {os_error_text(errno)});
    }
  }
  staging_folder.release();
  {
    core::UniqueFd dir(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
  }
  return pack;
}

}  // namespace tamsel::evidence
