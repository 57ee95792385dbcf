#include <cstdio>

int BenchCpu(int, char**) {
  std::fprintf(stderr, "cpu benchmark not built yet\n");
  return 1;
}
