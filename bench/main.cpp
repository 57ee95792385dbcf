// quorlin-bench MODE [ARGS]: prints the figures behind the speed goals.
#include <cstdio>
#include <cstring>

// Runs the one benchmark named by the first argument and returns its result as the exit status.
// The benchmarks are declared here by hand, so a change to one's parameters must be repeated here
// or the link fails.
int BenchMemory(int argc, char** argv);
int BenchMemoryParallel(int argc, char** argv);
int BenchMemoryPatterns(int argc, char** argv);
int BenchMemoryStart(int argc, char** argv);
int BenchCpu(int argc, char** argv);
int BenchDisk(int argc, char** argv);
int BenchDiskNarrow(int argc, char** argv);

int main(int argc, char** argv) {
  // Testing argc first keeps strcmp off a null argv[1] and argc - 2 from going negative.
  if (argc >= 2 && std::strcmp(argv[1], "memory") == 0) return BenchMemory(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "memory-parallel") == 0)
    return BenchMemoryParallel(argc - 2, argv + 2);
  // The benchmark's argv[0] is its own first argument: "memory-patterns 512 5" arrives as argc 2
  // with "512" and "5".
  if (argc >= 2 && std::strcmp(argv[1], "memory-patterns") == 0)
    return BenchMemoryPatterns(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "memory-start") == 0)
    return BenchMemoryStart(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "cpu") == 0) return BenchCpu(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "disk") == 0) return BenchDisk(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "disk-narrow") == 0) return BenchDiskNarrow(argc - 2, argv + 2);
  // Reached with no mode or an unknown one.
  std::fprintf(stderr,
               "usage: quorlin-bench memory [MB] [ROUNDS]\n"
               "       quorlin-bench memory-parallel [MB] [N]\n"
               "       quorlin-bench memory-patterns [MB] [ROUNDS]\n"
               "       quorlin-bench memory-start [GIB,GIB,...] [ROUNDS] [COLD_SEC]\n"
               "       quorlin-bench cpu\n"
               "       quorlin-bench disk /dev/NAME [ROUNDS] [DEPTH[,DEPTH...]] [SPAN_MIB]\n"
               "       quorlin-bench disk-narrow /dev/NAME [DEPTH] [SECONDS]\n");
  // The memory-patterns and memory-start modes also return 2 for bad arguments, and 1 when they
  // cannot run.
  return 2;
}
