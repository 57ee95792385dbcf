#include "engines/memory_tester.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engines/memory_patterns.h"
#include "framework/thread.h"
#include "platform/clock.h"
#include "platform/processor_topology.h"
#include "platform/processors.h"

namespace {

constexpr std::int64_t kPageBytes = 4096;
constexpr std::int64_t kMegabyte = 1048576;
constexpr double kBytesToGB = 1.0 / 1073741824.0;    // 2^-30

// Both passes run one page at a time with one load of the stop flag per
// page, so a stop is seen within a page; nothing else in a pass touches
// shared state, allocates, locks or calls the system (but for a compared page
// that differs, which is recorded under a lock). The pattern is one page
// on the thread's stack and stays in L1 while the block streams by.
//
// Copy: plain stores would first read every destination line into the cache
// (a read for ownership) and later write it back, so each byte would cross
// the memory bus twice; non-temporal stores write whole lines straight to
// memory, which is what lets one thread reach the write bandwidth (memcpy per
// page reaches about two thirds of it). Streaming stores are weakly ordered,
// so the pass ends with a store fence: the whole pass is in memory before the
// counter is read and before the compare pass reads the block.
//
// Compare: every byte is read with no early exit and no branch per vector:
// XOR against the pattern, OR into independent accumulators, one test per
// page. That keeps the loads flowing at the read bandwidth, where memcmp with
// its branch per chunk falls a little short.
//
// SSE2 is part of x86-64 and always there; where the processor has AVX2 the
// 32-byte forms are used (chosen once per run), which read a little faster.
// Neither keeps a vector in a stack slot, so no spill depends on the stack's
// alignment beyond 16 bytes.

// "Insufficient memory.", and what bounds the lock beyond memory where the
// system says (a user's own lock limit), so the user knows what fits.
CString InsufficientMemory(std::size_t blockBytes) {
  CString text = L"Insufficient memory.";
  const std::wstring note = platform::LockRefusalNote(blockBytes);
  if (!note.empty()) {
    text += L" ";
    text += note.c_str();
  }
  return text;
}

// The compare passes' one way out of their loop, taken for a page that
// differs only: kept out of line and cold, so the loop over sound pages is
// what it would be without a record.
[[gnu::cold, gnu::noinline]] void RecordBadPage(BadPageRecord* record, const unsigned char* block,
                                                std::int64_t offset, const unsigned char* pattern) {
  RecordPatternPage(record, block, offset, pattern);
}

// The pattern starts on a cache line, so no vector load of it ever spans two
// lines. The stack itself is only sure to be 16-byte aligned on every build,
// so the line is found inside a slightly larger buffer.
constexpr std::size_t kPatternSpaceBytes = kPageBytes + 64;
unsigned char* PatternLine(unsigned char* space) {
  return space + ((64 - (reinterpret_cast<std::uintptr_t>(space) & 63)) & 63);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

void CopyPassSse2(unsigned char* block, std::int64_t size, const unsigned char* pattern,
                  const std::atomic<std::int32_t>& stop) {
  const __m128i* s = reinterpret_cast<const __m128i*>(pattern);
  for (std::int64_t offset = 0; offset < size; offset += kPageBytes) {
    if (stop.load(std::memory_order_acquire) != 0) break;
    __m128i* d = reinterpret_cast<__m128i*>(block + offset);
    for (int i = 0; i < static_cast<int>(kPageBytes / 16); i += 4) {
      const __m128i a0 = _mm_load_si128(s + i + 0);
      const __m128i a1 = _mm_load_si128(s + i + 1);
      const __m128i a2 = _mm_load_si128(s + i + 2);
      const __m128i a3 = _mm_load_si128(s + i + 3);
      _mm_stream_si128(d + i + 0, a0);
      _mm_stream_si128(d + i + 1, a1);
      _mm_stream_si128(d + i + 2, a2);
      _mm_stream_si128(d + i + 3, a3);
    }
  }
  _mm_sfence();
}

// The processor's own prefetchers stop at every 4 KiB boundary, so each page
// would start with a wait on memory: the first lines of the next page are
// asked for as a page begins. A prefetch never faults, so the one past the
// block's last page is harmless.
inline void PrefetchNextPage(const unsigned char* page) {
  _mm_prefetch(reinterpret_cast<const char*>(page + kPageBytes), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(page + kPageBytes + 64), _MM_HINT_T0);
}

std::int64_t ComparePassSse2(const unsigned char* block, std::int64_t size,
                             const unsigned char* pattern, const std::atomic<std::int32_t>& stop,
                             BadPageRecord* record) {
  const __m128i* p = reinterpret_cast<const __m128i*>(pattern);
  std::int64_t errors = 0;
  for (std::int64_t offset = 0; offset < size; offset += kPageBytes) {
    if (stop.load(std::memory_order_acquire) != 0) break;
    const __m128i* b = reinterpret_cast<const __m128i*>(block + offset);
    PrefetchNextPage(block + offset);
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    __m128i acc2 = _mm_setzero_si128();
    __m128i acc3 = _mm_setzero_si128();
    for (int i = 0; i < static_cast<int>(kPageBytes / 16); i += 4) {
      acc0 = _mm_or_si128(acc0, _mm_xor_si128(_mm_load_si128(b + i + 0), _mm_load_si128(p + i + 0)));
      acc1 = _mm_or_si128(acc1, _mm_xor_si128(_mm_load_si128(b + i + 1), _mm_load_si128(p + i + 1)));
      acc2 = _mm_or_si128(acc2, _mm_xor_si128(_mm_load_si128(b + i + 2), _mm_load_si128(p + i + 2)));
      acc3 = _mm_or_si128(acc3, _mm_xor_si128(_mm_load_si128(b + i + 3), _mm_load_si128(p + i + 3)));
    }
    const __m128i acc = _mm_or_si128(_mm_or_si128(acc0, acc1), _mm_or_si128(acc2, acc3));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xFFFF) [[unlikely]] {
      ++errors;
      RecordBadPage(record, block, offset, pattern);
    }
  }
  return errors;
}

__attribute__((target("avx2"))) void CopyPassAvx2(unsigned char* block, std::int64_t size,
                                                  const unsigned char* pattern,
                                                  const std::atomic<std::int32_t>& stop) {
  const __m256i* s = reinterpret_cast<const __m256i*>(pattern);
  for (std::int64_t offset = 0; offset < size; offset += kPageBytes) {
    if (stop.load(std::memory_order_acquire) != 0) break;
    __m256i* d = reinterpret_cast<__m256i*>(block + offset);
    for (int i = 0; i < static_cast<int>(kPageBytes / 32); i += 2) {
      const __m256i a0 = _mm256_load_si256(s + i + 0);
      const __m256i a1 = _mm256_load_si256(s + i + 1);
      _mm256_stream_si256(d + i + 0, a0);
      _mm256_stream_si256(d + i + 1, a1);
    }
  }
  _mm_sfence();
}

__attribute__((target("avx2"))) std::int64_t ComparePassAvx2(
    const unsigned char* block, std::int64_t size, const unsigned char* pattern,
    const std::atomic<std::int32_t>& stop, BadPageRecord* record) {
  const __m256i* p = reinterpret_cast<const __m256i*>(pattern);
  std::int64_t errors = 0;
  for (std::int64_t offset = 0; offset < size; offset += kPageBytes) {
    if (stop.load(std::memory_order_acquire) != 0) break;
    const __m256i* b = reinterpret_cast<const __m256i*>(block + offset);
    PrefetchNextPage(block + offset);
    // Four chains of ORs, so no load waits on the one before it.
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    __m256i acc2 = _mm256_setzero_si256();
    __m256i acc3 = _mm256_setzero_si256();
    for (int i = 0; i < static_cast<int>(kPageBytes / 32); i += 4) {
      acc0 = _mm256_or_si256(acc0, _mm256_xor_si256(_mm256_load_si256(b + i + 0),
                                                    _mm256_load_si256(p + i + 0)));
      acc1 = _mm256_or_si256(acc1, _mm256_xor_si256(_mm256_load_si256(b + i + 1),
                                                    _mm256_load_si256(p + i + 1)));
      acc2 = _mm256_or_si256(acc2, _mm256_xor_si256(_mm256_load_si256(b + i + 2),
                                                    _mm256_load_si256(p + i + 2)));
      acc3 = _mm256_or_si256(acc3, _mm256_xor_si256(_mm256_load_si256(b + i + 3),
                                                    _mm256_load_si256(p + i + 3)));
    }
    const __m256i acc = _mm256_or_si256(_mm256_or_si256(acc0, acc1), _mm256_or_si256(acc2, acc3));
    if (!_mm256_testz_si256(acc, acc)) [[unlikely]] {
      ++errors;
      RecordBadPage(record, block, offset, pattern);
    }
  }
  return errors;
}

}  // namespace

CMemoryTester::CMemoryTester() {
  // The channel starts with a zeroed snapshot (last compare time 0) and a
  // clear pending flag.
}

// Stop has released the handles and the block; only the channel goes here.
CMemoryTester::~CMemoryTester() = default;

std::int32_t CMemoryTester::WaitMilliseconds(double waitSec) {
  // A double outside the range of int32 has no defined conversion; saturate,
  // so an enormous wait is the longest one. No wait is shorter than none: a
  // negative one (down to -0.001 s, which would be exactly the infinite
  // time-out) and NaN are no wait.
  const double ms = waitSec * 1000.0;
  if (std::isnan(ms) || ms <= 0.0) return 0;
  if (ms >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(ms);  // truncates toward zero
}

bool CMemoryTester::Start(int sizeMB, double waitSec, int priority, CWnd* notify,
                          CString& error) {
  m_channel.SetNotify(notify, WM_MEMORY_TEST_UPDATE, 0);
  if (sizeMB <= 0) {
    error = L"Invalid size.";
    return false;
  }
  m_nBlockSize = static_cast<std::int64_t>(sizeMB) * kMegabyte;
  m_nWaitTime = WaitMilliseconds(waitSec);

  // Without the old limits they could not be restored: refuse rather than
  // leave the process with limits made up afterwards.
  if (!platform::GetWorkingSetLimits(&m_savedLimits)) {
    error = L"Insufficient memory.";
    return false;
  }
  const std::size_t blockBytes = static_cast<std::size_t>(m_nBlockSize);
  if (!platform::SetWorkingSetLimits(platform::LimitsForLock(m_savedLimits, blockBytes))) {
    error = InsufficientMemory(blockBytes);
    return false;
  }
  // Large pages spare the passes a page-table walk every 4096 bytes (the copy
  // runs faster on them), while taking them at the lock can cost seconds per
  // GB: by default the lock takes small pages and the test thread collapses
  // them later. Where the system has none to give, the block is mapped as
  // ever.
  const platform::MemoryPages pages =
      m_hooks.smallPages || m_hugePages == HugePages::kOff ? platform::MemoryPages::kSmall
      : m_hugePages == HugePages::kOn                      ? platform::MemoryPages::kLargeIfAvailable
                                                           : platform::MemoryPages::kLargeIfCheap;
  std::size_t pageBytes = 0;
  m_pBlock = platform::CommitMemory(blockBytes, pages, &pageBytes);
  m_nPageBytes.store(pageBytes, std::memory_order_relaxed);
  if (!m_pBlock) {
    error = L"Insufficient memory.";
    platform::SetWorkingSetLimits(m_savedLimits);
    return false;
  }
  // Before the lock faults the pages in: on the node of the test thread's
  // processor, not of the thread that locks.
  m_bNodePreferred = m_nNode >= 0 && platform::PreferMemoryNode(m_pBlock, blockBytes, m_nNode);
  m_bStoppedWhileLocking = false;
  if (m_hooks.failLock || !platform::LockWouldFit(blockBytes, m_nPinnedReserve) || !LockBlock()) {
    error = m_bStoppedWhileLocking ? CString(L"Stopped while locking the block.")
                                   : InsufficientMemory(blockBytes);
    ReleaseBlockAndLimits(0);
    return false;
  }
  m_bCollapse = pages == platform::MemoryPages::kLargeIfCheap;
  m_nCollapsedBytes = 0;
  if (m_bCollapse) platform::AllowLargePagesAfterLock(m_pBlock, blockBytes);
  // What the system gave, not what was asked.
  m_nPageBytes.store(platform::MappedPageBytes(m_pBlock, blockBytes), std::memory_order_relaxed);

  m_hStopEvent = m_hooks.failStopEvent ? nullptr : platform::CreateManualResetEvent();
  m_hDoneSemaphore = m_hooks.failDoneSemaphore ? nullptr : platform::CreateCountingSemaphore(0, 100);
  if (!m_hStopEvent || !m_hDoneSemaphore) {
    error = L"Insufficient system resources.";
    platform::CloseHandle(m_hStopEvent);
    platform::CloseHandle(m_hDoneSemaphore);
    m_hStopEvent = nullptr;
    m_hDoneSemaphore = nullptr;
    ReleaseBlockAndLimits(blockBytes);
    return false;
  }
  m_nStop.store(0, std::memory_order_release);

  // A thread that never runs would leave Stop waiting for ever: undo instead.
  if (m_hooks.failThread || !AfxBeginThread(&CMemoryTester::TestThreadProc, this, priority, 0, 0, nullptr)) {
    error = L"The test thread cannot be started.";
    platform::CloseHandle(m_hStopEvent);
    platform::CloseHandle(m_hDoneSemaphore);
    m_hStopEvent = nullptr;
    m_hDoneSemaphore = nullptr;
    ReleaseBlockAndLimits(blockBytes);
    return false;
  }
  return true;
}

void CMemoryTester::ReleaseBlockAndLimits(std::size_t lockedBytes) {
  if (lockedBytes != 0) platform::UnlockMemory(m_pBlock, lockedBytes);
  platform::FreeMemory(m_pBlock, static_cast<std::size_t>(m_nBlockSize));
  m_pBlock = nullptr;
  platform::SetWorkingSetLimits(m_savedLimits);
}

// A lock faults every page in, which for a block of many GB takes seconds: in
// pieces, so the caller can tell the user and a stop is heeded between them.
// Pieces are whole pages of the block, so a large page is never split.
bool CMemoryTester::LockBlock() {
  const std::size_t blockBytes = static_cast<std::size_t>(m_nBlockSize);
  const std::size_t pageBytes = m_nPageBytes.load(std::memory_order_relaxed);
  const std::size_t page = pageBytes != 0 ? pageBytes : static_cast<std::size_t>(kPageBytes);
  std::size_t piece = m_hooks.lockPieceBytes != 0 ? m_hooks.lockPieceBytes : kLockPieceBytes;
  piece = (piece + page - 1) / page * page;
  unsigned char* const base = static_cast<unsigned char*>(m_pBlock);
  for (std::size_t locked = 0; locked < blockBytes;) {
    if (m_lockCheck && !m_lockCheck(m_pLockCheckContext, locked, blockBytes)) {
      m_bStoppedWhileLocking = true;
      if (locked != 0) platform::UnlockMemory(base, locked);
      return false;
    }
    const std::size_t bytes = blockBytes - locked < piece ? blockBytes - locked : piece;
    if (!platform::LockMemoryPiece(base + locked, bytes)) {
      if (locked != 0) platform::UnlockMemory(base, locked);
      return false;
    }
    locked += bytes;
  }
  return true;
}

// Huge pages taken at the lock cost seconds per GB where they are not free,
// so an automatic choice locks on small pages and collapses the block here,
// between the cycles, after a compare and before the next copy rewrites every
// page (so no pattern waits in moved pages): the passes' times leave it out,
// each cycle gives it at most an eighth of the cycle before it (one piece at
// least), and a stop waits for one piece at most.
void CMemoryTester::CollapseSome(std::int64_t budgetTicks) {
  unsigned char* const base = static_cast<unsigned char*>(m_pBlock);
  const std::size_t blockBytes = static_cast<std::size_t>(m_nBlockSize);
  // A collapse moves pages to other memory: once a page was found bad, the
  // block keeps where it is, so the bad cells stay under test and the
  // physical address told for them stays theirs.
  std::int64_t errors = 0;
  for (const auto& count : m_nPatternErrors) errors += count.load(std::memory_order_relaxed);
  if (errors != 0) {
    m_bCollapse = false;
    return;
  }
  const std::int64_t t0 = platform::PerformanceCounter();
  do {
    const std::size_t left = blockBytes - m_nCollapsedBytes;
    const std::size_t bytes = left < kCollapsePieceBytes ? left : kCollapsePieceBytes;
    if (!platform::CollapseToLargePages(base + m_nCollapsedBytes, bytes)) {
      m_bCollapse = false;  // refused: the kernel's own collapse may still come
      break;
    }
    m_nCollapsedBytes += bytes;
  } while (m_nCollapsedBytes < blockBytes && m_nStop.load(std::memory_order_acquire) == 0 &&
           platform::PerformanceCounter() - t0 < budgetTicks);
  if (m_nCollapsedBytes >= blockBytes) m_bCollapse = false;
  if (!m_bCollapse && m_nCollapsedBytes != 0)
    m_nPageBytes.store(platform::MappedPageBytes(base, blockBytes), std::memory_order_relaxed);
}

void CMemoryTester::Stop() {
  // 1-2: the flag ends the thread; the event only cuts a wait short.
  m_nStop.store(1, std::memory_order_release);
  platform::SetEvent(m_hStopEvent);
  // 3: the thread's release is its last access to the tester and the block.
  platform::Wait(m_hDoneSemaphore, platform::kInfinite);
  // 4
  platform::CloseHandle(m_hStopEvent);
  platform::CloseHandle(m_hDoneSemaphore);
  m_hStopEvent = nullptr;
  m_hDoneSemaphore = nullptr;
  // 5-7
  const std::size_t blockBytes = static_cast<std::size_t>(m_nBlockSize);
  platform::UnlockMemory(m_pBlock, blockBytes);
  platform::FreeMemory(m_pBlock, blockBytes);
  m_pBlock = nullptr;
  platform::SetWorkingSetLimits(m_savedLimits);
  // 8
  m_channel.NotifyStopped();
}

std::vector<std::int64_t> CMemoryTester::BadPageOffsets() const { return m_badPages.Offsets(); }

void CMemoryTester::Publish(const MemoryTestStatus& status) {
  m_channel.Publish(status);
  if (m_hooks.afterPublish) m_hooks.afterPublish(m_hooks.context, status);
}

bool CMemoryTester::HasWidePasses() { return HasAvx2(); }

void CMemoryTester::CopyPass(bool wide, unsigned char* block, std::int64_t size,
                             const unsigned char* pattern, const std::atomic<std::int32_t>& stop) {
  if (wide)
    CopyPassAvx2(block, size, pattern, stop);
  else
    CopyPassSse2(block, size, pattern, stop);
}

std::int64_t CMemoryTester::ComparePass(bool wide, const unsigned char* block, std::int64_t size,
                                        const unsigned char* pattern,
                                        const std::atomic<std::int32_t>& stop,
                                        BadPageRecord* badPages) {
  return wide ? ComparePassAvx2(block, size, pattern, stop, badPages)
              : ComparePassSse2(block, size, pattern, stop, badPages);
}

UINT CMemoryTester::TestThreadProc(LPVOID param) {
  CMemoryTester* const self = static_cast<CMemoryTester*>(param);
  // Before the first pass: a thread the scheduler moves shares a core's
  // bandwidth with another tester for a while, and reaches a node's memory
  // from the other node.
  if (self->m_nCpu >= 0 && platform::PinCurrentThread(self->m_nCpu))
    self->m_nPinnedCpu.store(self->m_nCpu, std::memory_order_release);
  self->Run();
  return 0;
}

bool CMemoryTester::SetPatterns(const std::vector<MemoryPattern>& patterns, double fadeWaitSec) {
  if (patterns.empty()) return false;
  m_patterns = patterns;
  m_nFadeWaitTime = WaitMilliseconds(fadeWaitSec);
  return true;
}

void CMemoryTester::Run() {
  if (m_patterns.size() != 1 || m_patterns[0] != MemoryPattern::kPage) {
    RunPatterns();
    return;
  }
  const std::int64_t frequency = platform::PerformanceFrequency();
  PatternRandom random(platform::TickCount());
  unsigned char* const block = static_cast<unsigned char*>(m_pBlock);
  const std::int64_t size = m_nBlockSize;
  const std::uint32_t timeout = static_cast<std::uint32_t>(m_nWaitTime);
  alignas(16) unsigned char patternSpace[kPatternSpaceBytes];
  unsigned char* const pattern = PatternLine(patternSpace);
  const bool wide = !m_hooks.forceSse2 && HasWidePasses();

  MemoryTestStatus status;
  std::memset(&status, 0, sizeof status);
  status.m_nState = 1;
  Publish(status);
  std::uint64_t copyTicks = 0;
  std::uint64_t compareTicks = 0;

  std::int64_t cycleStart = platform::PerformanceCounter();
  for (std::int64_t cycle = 0;; ++cycle) {
    if (cycle != 0 && m_bCollapse) CollapseSome((platform::PerformanceCounter() - cycleStart) / 8);
    cycleStart = platform::PerformanceCounter();
    for (int i = 0; i < static_cast<int>(kPageBytes); ++i)
      pattern[i] = static_cast<unsigned char>(random.Next() & 0xFF);

    const std::int64_t c0 = platform::PerformanceCounter();
    CopyPass(wide, block, size, pattern, m_nStop);
    const std::int64_t c1 = platform::PerformanceCounter();

    status.m_nState = 2;
    if (m_nStop.load(std::memory_order_acquire) != 0) {
      // Cut short: its time and speed are of part of the block, so the
      // figures stay those of the last whole pass.
      Publish(status);
      break;
    }
    status.m_dCopyTime = static_cast<double>(c1 - c0) / static_cast<double>(frequency);
    copyTicks += static_cast<std::uint64_t>(c1 - c0);
    if (status.m_dFirstPassStart == 0.0) status.m_dFirstPassStart = static_cast<double>(c0) / static_cast<double>(frequency);
    status.m_dLastPassEnd = static_cast<double>(c1) / static_cast<double>(frequency);
    status.m_nCopyBytes += size;
    status.m_dCopySeconds = static_cast<double>(copyTicks) / static_cast<double>(frequency);
    if (status.m_dCopySeconds != 0.0)
      status.m_dCopySpeed = static_cast<double>(status.m_nCompareCount + 1) *
                            static_cast<double>(size) * kBytesToGB / status.m_dCopySeconds;
    Publish(status);

    if (m_hooks.afterCopy) m_hooks.afterCopy(m_hooks.context, block, size, cycle);
    platform::Wait(m_hStopEvent, timeout);  // time-out or stop: the flag decides
    if (m_nStop.load(std::memory_order_acquire) != 0) break;

    status.m_nState = 1;
    Publish(status);

    const std::int64_t k0 = platform::PerformanceCounter();
    const std::int64_t errors = ComparePass(wide, block, size, pattern, m_nStop, &m_badPages);
    const std::int64_t k1 = platform::PerformanceCounter();
    m_nPatternErrors[static_cast<int>(MemoryPattern::kPage)].fetch_add(errors, std::memory_order_relaxed);
    if (m_nStop.load(std::memory_order_acquire) != 0) {
      // Cut short: no compare, and its time is left out. The pages it found
      // differing are errors all the same, and the last snapshot has them.
      if (errors != 0) {
        status.m_nErrorCount += errors;
        Publish(status);
      }
      break;
    }
    compareTicks += static_cast<std::uint64_t>(k1 - k0);

    status.m_nErrorCount += errors;
    status.m_nCompareCount += 1;
    m_nPatternPasses[static_cast<int>(MemoryPattern::kPage)].fetch_add(1, std::memory_order_relaxed);
    status.m_nLastCompareTime = platform::CalendarTime();
    status.m_dCompareTime = static_cast<double>(k1 - k0) / static_cast<double>(frequency);
    status.m_dLastPassEnd = static_cast<double>(k1) / static_cast<double>(frequency);
    status.m_nCompareBytes += size;
    status.m_dCompareSeconds = static_cast<double>(compareTicks) / static_cast<double>(frequency);
    if (status.m_dCompareSeconds != 0.0)
      status.m_dCompareSpeed = static_cast<double>(status.m_nCompareCount) *
                               static_cast<double>(size) * kBytesToGB / status.m_dCompareSeconds;
    Publish(status);
  }
  // Last access to the tester: after this Stop may free everything.
  platform::ReleaseSemaphore(m_hDoneSemaphore, 1);
}

// A cycle runs each chosen pattern once, in the order given. Write passes are
// timed as the copy, check passes (with the check-and-write ones) as the
// compare; a cycle is one compare in the count, and its errors are the pages
// that differed in every check pass of it.
void CMemoryTester::RunPatterns() {
  const std::int64_t frequency = platform::PerformanceFrequency();
  PatternRandom random(platform::TickCount());
  unsigned char* const block = static_cast<unsigned char*>(m_pBlock);
  const std::int64_t size = m_nBlockSize;
  alignas(16) unsigned char patternSpace[kPatternSpaceBytes];
  unsigned char* const pattern = PatternLine(patternSpace);
  const bool wide = !m_hooks.forceSse2 && HasWidePasses();

  MemoryTestStatus status;
  std::memset(&status, 0, sizeof status);
  status.m_nState = 1;
  Publish(status);
  std::uint64_t copyTicks = 0, compareTicks = 0;
  double copyBytes = 0.0, compareBytes = 0.0;
  std::uint64_t cycleCopy = 0, cycleCompare = 0;
  const auto stopped = [this] { return m_nStop.load(std::memory_order_acquire) != 0; };
  // A pass, timed into the copy or the compare figures of the cycle.
  const auto timed = [&](bool isCopy, auto&& pass) {
    const std::int64_t t0 = platform::PerformanceCounter();
    pass();
    const std::int64_t t1 = platform::PerformanceCounter();
    const std::uint64_t ticks = static_cast<std::uint64_t>(t1 - t0);
    if (stopped()) return;
    (isCopy ? cycleCopy : cycleCompare) += ticks;
    (isCopy ? copyTicks : compareTicks) += ticks;
    (isCopy ? copyBytes : compareBytes) += static_cast<double>(size);
    // Published with the cycle's record.
    if (status.m_dFirstPassStart == 0.0) status.m_dFirstPassStart = static_cast<double>(t0) / static_cast<double>(frequency);
    status.m_dLastPassEnd = static_cast<double>(t1) / static_cast<double>(frequency);
    (isCopy ? status.m_nCopyBytes : status.m_nCompareBytes) += size;
    (isCopy ? status.m_dCopySeconds : status.m_dCompareSeconds) =
        static_cast<double>(isCopy ? copyTicks : compareTicks) / static_cast<double>(frequency);
  };
  const auto wait = [&](std::uint32_t ms) {
    status.m_nState = 2;
    Publish(status);
    platform::Wait(m_hStopEvent, ms);
    status.m_nState = 1;
    if (!stopped()) Publish(status);
  };
  const auto random64 = [&random] {
    std::uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v = (v << 15) ^ static_cast<std::uint64_t>(random.Next());
    return v;
  };

  std::int64_t cycleStart = platform::PerformanceCounter();
  for (std::int64_t cycle = 0; !stopped(); ++cycle) {
    if (cycle != 0 && m_bCollapse) CollapseSome((platform::PerformanceCounter() - cycleStart) / 8);
    cycleStart = platform::PerformanceCounter();
    cycleCopy = cycleCompare = 0;
    std::int64_t errors = 0;
    for (const MemoryPattern kind : m_patterns) {
      if (stopped()) break;
      const std::int64_t before = errors;
      const PatternCheck check{kind, &m_badPages};
      switch (kind) {
        case MemoryPattern::kPage:
          for (int i = 0; i < static_cast<int>(kPageBytes); ++i)
            pattern[i] = static_cast<unsigned char>(random.Next() & 0xFF);
          timed(true, [&] { CopyPass(wide, block, size, pattern, m_nStop); });
          if (stopped()) break;
          if (m_hooks.afterCopy) m_hooks.afterCopy(m_hooks.context, block, size, cycle);
          wait(static_cast<std::uint32_t>(m_nWaitTime));
          if (stopped()) break;
          timed(false, [&] { errors += ComparePass(wide, block, size, pattern, m_nStop, &m_badPages); });
          break;
        case MemoryPattern::kAddress: {
          const WordPattern p = WordPattern::ByAddress(random64());
          timed(true, [&] { FillWords(block, size, p, m_nStop); });
          if (stopped()) break;
          if (m_hooks.afterCopy) m_hooks.afterCopy(m_hooks.context, block, size, cycle);
          timed(false, [&] { errors += CheckWords(block, size, p, m_nStop, check, wide); });
          break;
        }
        case MemoryPattern::kInversions: {
          const int bit = static_cast<int>(cycle % 64);
          const std::uint64_t values[] = {std::uint64_t{1} << bit, ~(std::uint64_t{1} << bit), random64()};
          for (const std::uint64_t v : values) {
            const WordPattern p = WordPattern::Same(v);
            timed(true, [&] { FillWords(block, size, p, m_nStop); });
            if (stopped()) break;
            if (m_hooks.afterCopy) m_hooks.afterCopy(m_hooks.context, block, size, cycle);
            timed(false, [&] { errors += CheckAndWriteWords(block, size, p, p.Inverse(), false, m_nStop, check); });
            if (stopped()) break;
            timed(false, [&] { errors += CheckAndWriteWords(block, size, p.Inverse(), p, true, m_nStop, check); });
            if (stopped()) break;
          }
          break;
        }
        case MemoryPattern::kChecker:
        case MemoryPattern::kFade: {
          const WordPattern first = kind == MemoryPattern::kChecker
                                        ? WordPattern::Alternating(0x5555555555555555ull, 0xAAAAAAAAAAAAAAAAull)
                                        : WordPattern::Same(0);
          for (const WordPattern& p : {first, first.Inverse()}) {
            timed(true, [&] { FillWords(block, size, p, m_nStop); });
            if (stopped()) break;
            if (m_hooks.afterCopy) m_hooks.afterCopy(m_hooks.context, block, size, cycle);
            if (kind == MemoryPattern::kFade) wait(static_cast<std::uint32_t>(m_nFadeWaitTime));
            if (stopped()) break;
            timed(false, [&] { errors += CheckWords(block, size, p, m_nStop, check, wide); });
            if (stopped()) break;
          }
          break;
        }
      }
      m_nPatternErrors[static_cast<int>(kind)].fetch_add(errors - before, std::memory_order_relaxed);
      // Once per pattern and cycle, for the count of its whole runs.
      if (!stopped()) m_nPatternPasses[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
    }
    // Pages found differing by a pass cut short are errors all the same.
    status.m_nErrorCount += errors;
    if (stopped()) {
      if (errors != 0) Publish(status);
      break;
    }
    status.m_nCompareCount += 1;
    status.m_nLastCompareTime = platform::CalendarTime();
    status.m_dCopyTime = static_cast<double>(cycleCopy) / static_cast<double>(frequency);
    status.m_dCompareTime = static_cast<double>(cycleCompare) / static_cast<double>(frequency);
    if (copyTicks != 0)
      status.m_dCopySpeed = copyBytes * kBytesToGB / (static_cast<double>(copyTicks) / static_cast<double>(frequency));
    if (compareTicks != 0)
      status.m_dCompareSpeed =
          compareBytes * kBytesToGB / (static_cast<double>(compareTicks) / static_cast<double>(frequency));
    Publish(status);
  }
  platform::ReleaseSemaphore(m_hDoneSemaphore, 1);
}
