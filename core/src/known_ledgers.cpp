/*
 * Remembers facts about ledger files by device and inode, and gives them back only while size,
 * modification time and change time are all the same. The map is used under the mutex, and callers
 * get a copy.
 */
#include "tamsel/core/known_ledgers.hpp"

namespace tamsel::core {
namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::optional<KnownLedger> KnownLedgers::unchanged(const struct stat& st) {
  std::lock_guard lock(mutex_);
  const auto it = known_.find({st.st_dev, st.st_ino});
  if (it == known_.end()) return std::nullopt;
  const KnownLedger& k = it->second;
  if (k.size != st.st_size || !same_time(k.modified, st.st_mtim) || !same_time(k.changed, st.st_ctim)) {
    return std::nullopt;
  }
  return k;
}

void KnownLedgers::remember(const struct stat& st, KnownLedger ledger) {
  // These stamps replace those in `ledger`, so `st` must describe the file as it was when `ledger`
  // was made.
  ledger.size = st.st_size;
  ledger.modified = st.st_mtim;
  ledger.changed = st.st_ctim;
  std::lock_guard lock(mutex_);
  known_[{st.st_dev, st.st_ino}] = std::move(ledger);
}

void KnownLedgers::forget(const struct stat& st) {
  std::lock_guard lock(mutex_);
  known_.erase({st.st_dev, st.st_ino});
}

bool KnownLedgers::knows(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return unchanged(st).has_value();
}

}  // namespace tamsel::core
