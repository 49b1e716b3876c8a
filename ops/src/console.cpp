/*
 * Writes one line at a time to standard output or standard error, flushing it at once.
 */
#include "tamsel/ops/console.hpp"

#include <cstdio>

namespace tamsel::ops::console {

void print_out(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void print_err(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace tamsel::ops::console
