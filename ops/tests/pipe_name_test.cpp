#include "tamsel/ops/watcher/pipe_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::ops::pipe_name {
namespace {

std::string windows_pipe(std::string_view socket_path) {
  return "\\\\.\\pipe\\tamsel-daemon-" + hash_text(path_hash(socket_path, PathRules::Windows));
}

TEST(SipHash13, ZeroKeyValues) {
  // Values from an independent SipHash-1-3 (zero key) over the bytes 00 01 02 ... of each length,
  // covering short tails, whole blocks and several blocks.
  const std::pair<int, std::uint64_t> cases[] = {{1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},
                                                 {8, 0xead411e67ebe2eeaULL},  {15, 0xf30eb725bb91c9eaULL},
                                                 {16, 0x8972188433a5c5b7ULL}, {63, 0x385d3e39e5f37359ULL}};
  for (const auto& [length, expected] : cases) {
    std::string msg;
    for (int i = 0; i < length; ++i) msg.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash13(msg), expected) << length << " bytes";
  }
}

struct Case {
  const char* path;
  const char* pipe;
};

TEST(PipeName, WindowsWorkedExamples) {
  const Case cases[] = {
      {"D:\\ledger\\run\\daemon.sock", "\\\\.\\pipe\\tamsel-daemon-127cf78c8cd13d32"},
      {"d:/ledger/./run//daemon.sock", "\\\\.\\pipe\\tamsel-daemon-127cf78c8cd13d32"},
      {"\\\\?\\D:\\ledger\\run\\daemon.sock", "\\\\.\\pipe\\tamsel-daemon-b62735bd721dbc50"},
      {"\\\\nas\\vault\\run\\daemon.sock", "\\\\.\\pipe\\tamsel-daemon-ac3843821f112e93"},
      {"ledger\\run\\daemon.sock", "\\\\.\\pipe\\tamsel-daemon-945e5813607945e3"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_pipe(c.path), c.pipe) << c.path;
}

TEST(PipeName, WindowsSpellingsOfOnePath) {
  const std::string base = windows_pipe("D:\\ledger\\run\\daemon.sock");
  for (const char* p :
       {"D:/ledger/run/daemon.sock", "D:\\ledger\\run\\daemon.sock\\", "D:ledger\\run\\daemon.sock",
        "D:\\.\\ledger\\run\\.\\daemon.sock", "D:\\\\ledger\\\\run\\daemon.sock"}) {
    EXPECT_EQ(windows_pipe(p), base) << p;
  }
  // Letter case of components and ".." are significant; so is a verbatim prefix.
  for (const char* p : {"D:\\Ledger\\run\\daemon.sock", "D:\\ledger\\..\\run\\daemon.sock",
                        "\\\\?\\D:\\ledger\\.\\run\\daemon.sock", "\\\\.\\D:\\ledger\\run\\daemon.sock"}) {
    EXPECT_NE(windows_pipe(p), base) << p;
  }
}

TEST(PipeName, WindowsPrefixForms) {
  // Verbatim forms keep "." components and do not split at slashes; UNC needs server and share.
  EXPECT_NE(windows_pipe("\\\\?\\D:\\a\\.\\b"), windows_pipe("\\\\?\\D:\\a\\b"));
  EXPECT_EQ(windows_pipe("\\\\nas/vault/run/daemon.sock"), windows_pipe("\\\\nas\\vault\\run\\daemon.sock"));
  EXPECT_NE(windows_pipe("\\\\?\\UNC\\nas\\vault\\x"), windows_pipe("\\\\nas\\vault\\x"));
  EXPECT_NE(windows_pipe("\\\\?\\UNC\\nas\\vault\\x"), windows_pipe("\\\\?\\UNC\\nas\\other\\x"));
  // "\\server" without a share has no prefix: it hashes like the plain components.
  EXPECT_EQ(windows_pipe("\\\\nas"), windows_pipe("nas"));
}

TEST(PipeName, PosixRules) {
  auto h = [](std::string_view p) { return path_hash(p, PathRules::Posix); };
  const auto base = h("/home/ana/.tamsel/run/daemon.sock");
  EXPECT_EQ(h("/home/ana//.tamsel/./run/daemon.sock/"), base);
  EXPECT_EQ(h("//home/ana/.tamsel/run/daemon.sock"), base);
  // Only the slash separates; a backslash is an ordinary byte, and so is a drive-like start.
  EXPECT_NE(h("/home/ana/.tamsel\\run/daemon.sock"), base);
  EXPECT_NE(h("/home/ana/.tamsel/../run/daemon.sock"), base);
  EXPECT_NE(h("/home/Ana/.tamsel/run/daemon.sock"), base);
  EXPECT_NE(h("/home/ana/.tamsel/run/daemon.sock"), h("/home/ana/.tamse/lrun/daemon.sock"));
  // The Windows and POSIX rules agree on a path made only of slashes and plain names.
  EXPECT_EQ(h("/a/b/c"), path_hash("/a/b/c", PathRules::Windows));
  EXPECT_EQ(hash_text(0), "0");
  EXPECT_EQ(hash_text(0x0fULL), "f");
}

}  // namespace
}  // namespace tamsel::ops::pipe_name
