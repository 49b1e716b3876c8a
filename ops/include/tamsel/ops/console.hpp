// Lines for whoever started the program: progress on standard output, warnings, notices and errors
// on standard error. Each line is flushed at once; a failed write is ignored.
#pragma once

#include <string>

namespace tamsel::ops::console {

void print_out(const std::string& line);
void print_err(const std::string& line);

}  // namespace tamsel::ops::console
