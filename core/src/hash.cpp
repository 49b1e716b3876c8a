#include "tamsel/core/hash.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tamsel/core/fsutil.hpp"

namespace tamsel::core::hash {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) {
    std::fputs("fatal: OpenSSL cannot provide SHA-256\n", stderr);
    std::abort();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(const unsigned char* data, std::size_t len) {
  EVP_DigestUpdate(ctx_->md, data, len);
}

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, md, &len);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kDigits[md[i] >> 4];
    out[2 * i + 1] = kDigits[md[i] & 0xf];
  }
  return out;
}

StreamedDigest hash_stream(int in_fd, int copy_fd, const std::atomic<bool>* cancel) {
  StreamedDigest out;
  std::vector<unsigned char> buf(kReadBufferSize);
  Sha256 sha;
  std::uint64_t total = 0;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      out.stop = StreamedDigest::Stop::Cancelled;
      break;
    }
    const ssize_t n = fsutil::read_some(in_fd, buf.data(), buf.size());
    if (n < 0) {
      out.stop = StreamedDigest::Stop::ReadFailed;
      out.error = errno;
      break;
    }
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    if (copy_fd >= 0) {
      if (const int err = fsutil::write_all(copy_fd, buf.data(), static_cast<std::size_t>(n)); err != 0) {
        out.stop = StreamedDigest::Stop::WriteFailed;
        out.error = err;
        break;
      }
    }
  }
  out.digest = FileDigest{sha.hex(), total};
  return out;
}

}  // namespace tamsel::core::hash
