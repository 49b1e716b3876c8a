// Build-time tool: writes a C++ source that holds a file's bytes as an array, so that the programs
// carry their assets and never read the source tree at run time.
//
//   embed <input file> <output .cpp> <symbol>
//
// The source defines `const unsigned char <symbol>[]` (one extra zero byte at the end, not counted,
// so that text assets are also terminated strings) and `const std::size_t <symbol>_size`.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed <input> <output.cpp> <symbol>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out = "// Generated from " + std::string(argv[1]) + "; do not edit.\n#include <cstddef>\n\n";
  const std::string symbol = argv[3];
  out += "extern const unsigned char " + symbol + "[];\nextern const std::size_t " + symbol + "_size;\n";
  out += "const unsigned char " + symbol + "[] = {\n";
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned>(bytes[i]));
    out += buf;
    if (i % 32 == 31) out += '\n';
  }
  out += "0};\nconst std::size_t " + symbol + "_size = " + std::to_string(bytes.size()) + ";\n";
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  return file.good() ? 0 : 1;
}
