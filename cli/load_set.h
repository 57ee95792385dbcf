// LoadSet: the testers of one headless run, started by the panels' rules and
// stopped in the dialog's order on the way out.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "engines/cpu_tester.h"
#include "engines/disk_tester.h"
#include "engines/memory_tester.h"
#include "framework/wnd.h"
#include "platform/processor_topology.h"

namespace cli {

struct MemoryInstance {
  int instance = 0;
  std::int32_t sizeMegabytes = 0;
  std::unique_ptr<CMemoryTester> tester;
};

// What a start asks its caller while it locks the memory blocks, which for
// many GB takes seconds.
class LockWatch {
 public:
  virtual ~LockWatch() = default;
  // On the starting thread, before each piece of each block's lock (so the
  // first call comes before any memory is locked): `instances` testers of
  // `sizeMegabytes` each are being started. False stops the start.
  virtual bool KeepLocking(int instances, std::int32_t sizeMegabytes) = 0;
  // Right after a KeepLocking that said go on: instance `instance` (0 the
  // first) has `lockedBytes` of its `blockBytes` locked.
  virtual void Locking(int /*instance*/, std::size_t /*lockedBytes*/, std::size_t /*blockBytes*/) {}
};

class LoadSet {
 public:
  // `notify` receives every tester's notices; it outlives this object.
  explicit LoadSet(CWnd* notify) : m_pNotify(notify) {}
  ~LoadSet() { StopAll(); }
  LoadSet(const LoadSet&) = delete;
  LoadSet& operator=(const LoadSet&) = delete;

  // Starts what `options` asks for: the memory testers, then the CPU stress,
  // then the disk slots in order, each narrowing its failed reads to their
  // bad sectors. On the first refusal everything already
  // started is stopped and `error` holds the refusal's text as the panel
  // shows it, with the system's reason after a colon where the engine kept
  // one ("Cannot open drive sdx: Permission denied"). `watch`, where given,
  // is asked between the pieces of every lock; when it says stop, Start stops
  // what started and fails with StoppedWhileLocking() true.
  bool Start(const RunOptions& options, std::wstring* error, LockWatch* watch = nullptr);
  bool StoppedWhileLocking() const { return m_bStoppedWhileLocking; }

  // Bytes a disk slot keeps resident (and, with reads in flight, pinned)
  // while it reads at `depth`: its 1 MiB read buffer, its narrower's buffer,
  // and above depth 1 the ring of `depth` 1 MiB buffers of the reads in
  // flight.
  static std::size_t DiskBufferBytes(std::int32_t depth);

  // Stops every running load through its engine: the memory testers first,
  // the latest started first (each gives back the lock limits it found), then
  // the CPU stress, then disk slots 0..4. The testers stay, stopped, for
  // their last figures; a second call does nothing.
  void StopAll();

  const std::vector<MemoryInstance>& Memory() const { return m_memory; }
  // Where the memory testers being started (or running) go, tester i at
  // [i]; cpu -1 where they run unpinned. Set before the first lock.
  const std::vector<platform::ProcessorPlace>& MemoryPlaces() const { return m_memoryPlaces; }
  CCPUTester* Cpu() const { return m_cpu.get(); }
  CDiskTester* Disk(int slot) const { return m_disks[static_cast<std::size_t>(slot)].get(); }
  const std::string& DiskName(int slot) const { return m_diskNames[static_cast<std::size_t>(slot)]; }

 private:
  bool StartMemory(const MemoryOptions& options, std::wstring* error);
  // Starts `count` testers of `sizeMB` each; on a refusal stops those it
  // started and leaves none.
  bool StartMemoryInstances(int count, std::int32_t sizeMB, const MemoryOptions& options,
                            CString* error);
  static bool AskWatch(void* context, std::size_t lockedBytes, std::size_t blockBytes);
  void StopMemory();

  // Only the testers that started are kept, so until StopAll each one held
  // is running.
  CWnd* m_pNotify;
  std::vector<MemoryInstance> m_memory;  // in start order
  std::vector<platform::ProcessorPlace> m_memoryPlaces;
  std::unique_ptr<CCPUTester> m_cpu;
  std::array<std::unique_ptr<CDiskTester>, kMaxDisks> m_disks;
  std::array<std::string, kMaxDisks> m_diskNames;
  bool m_stopped = false;
  // While the memory starts: whom to ask between the pieces of a lock, the
  // instances and size being started, and what the disks will keep resident.
  LockWatch* m_pWatch = nullptr;
  int m_nStartingInstances = 0;
  std::int32_t m_nStartingSizeMB = 0;
  std::size_t m_nDiskReserve = 0;
  bool m_bStoppedWhileLocking = false;
};

}  // namespace cli
