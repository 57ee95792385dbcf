// CMemoryTester: commits and locks one block, then on a thread of its own
// writes a fresh 4096-byte random pattern into every page, waits, reads every
// page back and counts the pages that no longer match, without end. Its
// progress reaches the dialog through a StatusChannel<MemoryTestStatus>.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engines/bad_pages.h"
#include "engines/memory_patterns.h"
#include "engines/status_channel.h"
#include "framework/cstring.h"
#include "framework/types.h"
#include "framework/wnd.h"
#include "platform/sync.h"
#include "platform/virtual_memory.h"

// Snapshot published by the test thread; copied whole.
struct MemoryTestStatus {
  std::int32_t m_nState;            // 1 writing or comparing, 2 waiting between the passes
  std::int64_t m_nLastCompareTime;  // calendar seconds since 1970 when the latest compare ended; 0 before
  double m_dCompareTime;            // seconds of the latest compare pass
  double m_dCopyTime;               // seconds of the latest copy pass
  double m_dCopySpeed;              // GB/s (2^30 bytes) over all copy passes of the run
  double m_dCompareSpeed;           // GB/s (2^30 bytes) over all completed compare passes
  std::int64_t m_nErrorCount;       // mismatching pages, summed over the run
  std::int64_t m_nCompareCount;     // completed compare passes
  // Every pass that ran to its end (write passes as the copy, check passes as
  // the compare): bytes and summed seconds of each kind, and on the
  // performance counter (seconds) when the first pass began and the latest
  // ended, so the throughput of several testers together can be taken from
  // the wall clock of all their passes, not from the sum of their speeds.
  std::int64_t m_nCopyBytes;
  std::int64_t m_nCompareBytes;
  double m_dCopySeconds;
  double m_dCompareSeconds;
  double m_dFirstPassStart;         // 0 until a pass has begun
  double m_dLastPassEnd;            // 0 until a pass has ended
};

// The pattern's random numbers: the C library generator of the Windows build
// (state * 214013 + 2531011, values 0..32767 from bits 16..30), with its state
// held by the caller. The C library's own `rand` keeps that state per thread
// on Windows but is one locked, process-wide state on glibc; holding it here
// gives every build the same per-thread sequence for the same seed.
class PatternRandom {
 public:
  explicit PatternRandom(std::uint32_t seed) : m_nState(seed) {}
  int Next() {
    m_nState = m_nState * 214013u + 2531011u;
    return static_cast<int>((m_nState >> 16) & 0x7FFFu);
  }

 private:
  std::uint32_t m_nState;
};

// Test seams, set before Start. Defaults change nothing.
struct MemoryTesterHooks {
  // Called on the test thread after each copy pass that ran to its end, before
  // the wait; `cycle` counts from 0. Lets a test change the block between the
  // passes without racing the thread.
  void (*afterCopy)(void* context, unsigned char* block, std::int64_t blockSize,
                    std::int64_t cycle) = nullptr;
  // Called on the test thread right after each publish with the record, so
  // a test sees every status, also those the channel coalesces.
  void (*afterPublish)(void* context, const MemoryTestStatus& status) = nullptr;
  void* context = nullptr;
  // Make Start behave as if locking the block had failed (the block is
  // committed, the limits raised).
  bool failLock = false;
  // Make Start behave as if creating that object had failed.
  bool failStopEvent = false;
  bool failDoneSemaphore = false;
  bool failThread = false;
  // Run the SSE2 passes even where AVX2 is there.
  bool forceSse2 = false;
  // Map the block with small pages only, as where the system offers no
  // large ones.
  bool smallPages = false;
  // Lock the block in pieces of this many bytes instead of kLockPieceBytes
  // (rounded up to whole pages of the block); 0 keeps the default.
  std::size_t lockPieceBytes = 0;
};

// The pages the block is asked to be mapped with. kAuto: large pages only
// where they cost the start nothing (Linux: locked on small pages; the test
// thread collapses it into huge pages piece by piece between its cycles,
// outside the timed passes and at most an eighth of the time, and else
// leaves that to the kernel; Windows: large pages where the lock-pages
// privilege is held). kOn: large pages wherever the system
// gives them, at whatever cost to the start (Linux: seconds per GB when they
// are not free already). kOff: small pages only.
enum class HugePages { kAuto, kOn, kOff };

// Asked by Start, on the thread that called it, before each piece of the
// block's lock, the first time before any of it is locked: `lockedBytes` of `blockBytes` are
// locked so far. False stops the start.
using MemoryLockCheck = bool (*)(void* context, std::size_t lockedBytes, std::size_t blockBytes);

class CMemoryTester {
 public:
  CMemoryTester();
  virtual ~CMemoryTester();
  CMemoryTester(const CMemoryTester&) = delete;
  CMemoryTester& operator=(const CMemoryTester&) = delete;

  // UI thread, once. sizeMB megabytes (2^20 bytes), waitSec seconds between
  // the copy and the compare pass, priority as the thread-priority table
  // gives it, notify the window that receives WM_MEMORY_TEST_UPDATE. False
  // with the reason in `error` when nothing runs; then everything is undone.
  // The block is locked in pieces of at most kLockPieceBytes, with the lock
  // check (if set) asked before each; when it says stop, Start undoes
  // everything and fails with StoppedWhileLocking() true.
  bool Start(int sizeMB, double waitSec, int priority, CWnd* notify, CString& error);
  static constexpr std::size_t kLockPieceBytes = std::size_t{256} << 20;
  // Before Start; null (the default) locks the whole block unasked.
  void SetLockCheck(MemoryLockCheck check, void* context) {
    m_lockCheck = check;
    m_pLockCheckContext = context;
  }
  // Before Start; kAuto unless set. The smallPages hook wins over it.
  void SetHugePages(HugePages pages) { m_hugePages = pages; }
  // After a failed Start: true when the lock check stopped it.
  bool StoppedWhileLocking() const { return m_bStoppedWhileLocking; }
  // Before Start: bytes the rest of the run will pin or lock once this block
  // is locked (the buffers of reads in flight, the blocks of other testers).
  // The lock is refused unless they fit beside it (Linux: the headroom of
  // memory and the memory cgroups; Windows takes no account of them).
  void SetPinnedReserve(std::size_t bytes) { m_nPinnedReserve = bytes; }
  // UI thread, once, after a successful Start: ends the thread, gives the
  // block and the limits back, posts the stopped notice.
  void Stop();

  // Before Start: the logical processor the test thread pins itself to as it
  // begins, and the NUMA node its block's pages are asked from (locked by
  // Start on the calling thread, so they would follow that thread). -1
  // (the default): the thread runs wherever the system puts it, the pages
  // come from wherever it gives them.
  void SetPlacement(int cpu, int node) {
    m_nCpu = cpu;
    m_nNode = node;
  }
  int Processor() const { return m_nCpu; }
  int Node() const { return m_nNode; }
  // Any thread: the processor the test thread pinned itself to; -1 before it
  // has, when it was not asked to or the system refused.
  int PinnedProcessor() const { return m_nPinnedCpu.load(std::memory_order_acquire); }
  // After Start: whether the system took the block's node (Linux).
  bool NodePreferred() const { return m_bNodePreferred; }

  // Before Start: the patterns a cycle runs, in order (kMemoryPatterns tells
  // what each does), and the wait of the fade pattern in seconds. The default
  // is the page cycle alone, as it always ran. False for an empty list.
  bool SetPatterns(const std::vector<MemoryPattern>& patterns, double fadeWaitSec);
  const std::vector<MemoryPattern>& Patterns() const { return m_patterns; }
  // Any thread: the pages that differed in the check passes of `pattern`,
  // summed over the run (their sum over the patterns is the error count once
  // the thread has published it).
  std::int64_t PatternErrors(MemoryPattern pattern) const {
    return m_nPatternErrors[static_cast<int>(pattern)].load(std::memory_order_relaxed);
  }

  // Any thread: the times every pass of `pattern` ran to its end, summed over
  // the run (with the page cycle alone, its compare count).
  std::int64_t PatternPasses(MemoryPattern pattern) const {
    return m_nPatternPasses[static_cast<int>(pattern)].load(std::memory_order_relaxed);
  }

  // UI thread: the newest snapshot (clears the pending notice).
  MemoryTestStatus Take() { return m_channel.Take(); }

  // The pages found bad in this run, as offsets in bytes from the block's
  // start (multiples of 4096), in the order first found; the first
  // kMaxBadPages distinct pages are kept. Any thread; still there after Stop.
  static constexpr int kMaxBadPages = 1024;
  std::vector<std::int64_t> BadPageOffsets() const;
  // The same pages with the pattern that found them and what they held.
  std::vector<BadPageEntry> BadPages() const { return m_badPages.Entries(); }
  // Base of the test block while a run is on; null before Start and after Stop.
  const void* Block() const { return m_pBlock; }
  // Size in bytes of the pages that map most of the block, as found after
  // the lock and again after the collapse of an automatic choice (large pages
  // where the system gave them, which change the mapping only: the pattern
  // and the count are per 4096 bytes); 0 before Start. Any thread.
  std::size_t PageBytes() const { return m_nPageBytes.load(std::memory_order_relaxed); }
  // Bytes collapsed into large pages at a time, the stop flag read between.
  static constexpr std::size_t kCollapsePieceBytes = std::size_t{2} << 20;

  static UINT TestThreadProc(LPVOID param);

  // The two passes over `size` bytes of whole 4096-byte pages at `block`,
  // page by page, with `stop` read before every page: a non-zero value ends
  // the pass before the next page. `pattern`: 4096 bytes on a 64-byte
  // boundary. `wide` takes the AVX2 forms, only where HasWidePasses.
  static bool HasWidePasses();
  static void CopyPass(bool wide, unsigned char* block, std::int64_t size,
                       const unsigned char* pattern, const std::atomic<std::int32_t>& stop);
  // Returns the number of pages that differ from the pattern, and adds each
  // such page's offset to `badPages` where one is given.
  static std::int64_t ComparePass(bool wide, const unsigned char* block, std::int64_t size,
                                  const unsigned char* pattern, const std::atomic<std::int32_t>& stop,
                                  BadPageRecord* badPages = nullptr);

  // Wait in milliseconds for a wait in seconds: truncated toward zero and
  // saturated to 32 bits; a negative wait and NaN give 0 (no wait). The wait
  // reads it as unsigned, where a negative count would be a time-out of weeks
  // or the infinite one, and a run that never compares.
  static std::int32_t WaitMilliseconds(double waitSec);

  void SetHooksForTest(const MemoryTesterHooks& hooks) { m_hooks = hooks; }
  unsigned char* BlockForTest() const { return static_cast<unsigned char*>(m_pBlock); }
  std::int64_t BlockSizeForTest() const { return m_nBlockSize; }
  std::int32_t WaitTimeForTest() const { return m_nWaitTime; }
  // Sets the stop flag alone, as Stop's first step does, from any thread
  // (the test thread's hooks, a signal handler); Stop still follows.
  void RaiseStopFlagForTest() { m_nStop.store(1, std::memory_order_release); }

 private:
  void Run();
  void RunPatterns();
  void Publish(const MemoryTestStatus& status);
  // Undoes a Start that got as far as the block with `lockedBytes` of it
  // locked.
  void ReleaseBlockAndLimits(std::size_t lockedBytes);
  // Locks the committed block piece by piece. False, with what is locked
  // unlocked, when a piece is refused or the lock check says stop.
  bool LockBlock();
  // Test thread, between cycles while asked: collapses the next pieces of the
  // block into large pages for about `budgetTicks` (one piece at least), and
  // stops asking once the block is done or a piece is refused.
  void CollapseSome(std::int64_t budgetTicks);

  std::int64_t m_nBlockSize = 0;  // bytes, whole pages
  std::int32_t m_nWaitTime = 0;   // milliseconds, read as unsigned by the wait
  platform::WorkingSetLimits m_savedLimits;  // as they were before Start
  void* m_pBlock = nullptr;
  std::atomic<std::size_t> m_nPageBytes{0};
  // Set by Start, then the test thread's alone.
  bool m_bCollapse = false;
  std::size_t m_nCollapsedBytes = 0;
  std::atomic<std::int32_t> m_nStop{0};
  platform::Handle m_hStopEvent = nullptr;
  platform::Handle m_hDoneSemaphore = nullptr;
  // Notify window and message, mutex, snapshot and pending flag.
  StatusChannel<MemoryTestStatus> m_channel;
  // Written by the compare pass on a page that differs, read by BadPageOffsets.
  BadPageRecord m_badPages{kMaxBadPages};
  MemoryTesterHooks m_hooks;
  std::vector<MemoryPattern> m_patterns{MemoryPattern::kPage};
  std::int32_t m_nFadeWaitTime = 300000;  // milliseconds
  std::atomic<std::int64_t> m_nPatternErrors[5]{};  // by MemoryPattern
  std::atomic<std::int64_t> m_nPatternPasses[5]{};  // by MemoryPattern
  MemoryLockCheck m_lockCheck = nullptr;
  void* m_pLockCheckContext = nullptr;
  bool m_bStoppedWhileLocking = false;
  std::size_t m_nPinnedReserve = 0;
  int m_nCpu = -1;
  int m_nNode = -1;
  bool m_bNodePreferred = false;
  std::atomic<int> m_nPinnedCpu{-1};  // written once by the test thread as it begins
  HugePages m_hugePages = HugePages::kAuto;
};
