// The reference for the ledger checks: OpenSSL's own Ed25519 verification of many signatures on every
// core, one thread per core, each with a verification context per key set up once and reused (as
// `openssl speed ed25519` measures one core).
#pragma once

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tamsel/core/base64.hpp"

namespace tamsel::bench {

// One signature to check: the index of its key, the message and the 64 signature bytes.
struct SignedMessage {
  std::size_t key = 0;
  std::string message;
  std::array<std::uint8_t, 64> signature{};
};

// The signatures of a ledger file of one signer (key 0): each line's `entry_hash` and `signature`
// texts found by plain search, not by the reader the benchmarks measure. Ends the program on a line
// without them or a signature that does not decode.
inline std::vector<SignedMessage> ledger_signatures(const std::filesystem::path& ledger) {
  auto die = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  };
  std::vector<SignedMessage> out;
  std::ifstream in(ledger, std::ios::binary);
  std::string line;
  auto text_of = [&](std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\":\"";
    const auto at = line.find(key);
    if (at == std::string::npos) die("a ledger line without " + std::string(name));
    const auto from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
  };
  while (std::getline(in, line)) {
    SignedMessage m;
    m.message = text_of("entry_hash");
    const auto sig = core::base64::decode(text_of("signature"));
    if (!sig || sig->size() != m.signature.size()) die("a signature that does not decode");
    std::copy(sig->begin(), sig->end(), m.signature.begin());
    out.push_back(std::move(m));
  }
  return out;
}

// Seconds taken to verify every message on `threads` threads (the messages split evenly, in order).
// Ends the program when a signature does not verify: the reference must do the whole work.
inline double openssl_verify_seconds(const std::vector<std::array<std::uint8_t, 32>>& public_keys,
                                     const std::vector<SignedMessage>& messages, unsigned threads) {
  std::atomic<bool> bad{false};
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  auto work = [&](std::size_t begin, std::size_t end) {
    std::vector<EVP_PKEY*> keys;
    std::vector<EVP_MD_CTX*> contexts;
    for (const auto& raw : public_keys) {
      keys.push_back(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
      contexts.push_back(EVP_MD_CTX_new());
      EVP_DigestVerifyInit(contexts.back(), nullptr, nullptr, nullptr, keys.back());
    }
    ready.fetch_add(1);
    while (!go.load()) std::this_thread::yield();
    for (std::size_t i = begin; i < end; ++i) {
      const SignedMessage& m = messages[i];
      if (EVP_DigestVerify(contexts[m.key], m.signature.data(), m.signature.size(),
                           reinterpret_cast<const unsigned char*>(m.message.data()), m.message.size()) != 1) {
        bad.store(true);
      }
    }
    for (auto* c : contexts) EVP_MD_CTX_free(c);
    for (auto* k : keys) EVP_PKEY_free(k);
  };
  std::vector<std::thread> pool;
  const std::size_t n = messages.size();
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, n * t / threads, n * (t + 1) / threads);
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go.store(true);
  for (auto& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (bad.load()) {
    std::fprintf(stderr, "a reference signature did not verify\n");
    std::exit(1);
  }
  return s;
}

}  // namespace tamsel::bench
