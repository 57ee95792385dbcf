#include <cstdio>

int BenchMemory(int, char**) {
  std::fprintf(stderr, "memory benchmark not built yet\n");
  return 1;
}
