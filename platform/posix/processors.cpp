/*
 * Answers processor questions through sysconf and the scheduler's affinity masks, with processor
 * numbers limited to what a fixed-size cpu_set_t can hold.
 */
#include "platform/processors.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace platform {

bool GetSystemProcessorCount(int* count) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) return false;
  *count = static_cast<int>(online);
  return true;
}

bool GetUsableProcessors(std::vector<int>* cpus) {
  cpus->clear();
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 is the calling thread, so after PinCurrentThread this lists just the one processor.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus->push_back(cpu);
  return !cpus->empty();
}

bool PinCurrentThread(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

int CurrentProcessor() { return ::sched_getcpu(); }

}  // namespace platform
