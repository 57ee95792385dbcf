#include <cstdio>

int BenchDisk(int, char**) {
  std::fprintf(stderr, "disk benchmark not built yet\n");
  return 1;
}
