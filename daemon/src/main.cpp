#include <cstdio>

int main() {
  std::fputs("tamsel-daemon: the watcher is not built yet\n", stderr);
  return 1;
}
