// The pages a memory run found bad, and the kernel parameter that keeps a
// bad page out of use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/sync_objects.h"

// What one bad page held when it was found: the first 64-bit word of it that
// differed (its offset from the block's start), what the pattern had put
// there and what was read. `bits` is their XOR. A page that read back right
// on its second reading (a fault that came and went) has no word: its
// first_bad offset is the page's own and `expected` equals `actual`.
struct BadPageEntry {
  std::int64_t offset = 0;          // the page's, a multiple of 4096
  std::uint8_t pattern = 0;         // a MemoryPattern value
  std::int64_t firstBadOffset = 0;  // a multiple of 8
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  std::uint64_t Bits() const { return expected ^ actual; }
};

// Offsets of the first `capacity` distinct bad pages of a run, in the order
// first found. One thread adds (only for a page that differs, so a run with
// sound memory never calls it); any thread reads. The lock is taken only by
// an add that keeps a page and by the reader.
class BadPageRecord {
 public:
  explicit BadPageRecord(std::size_t capacity);
  BadPageRecord(const BadPageRecord&) = delete;
  BadPageRecord& operator=(const BadPageRecord&) = delete;

  // The adding thread: the page at `offset` bytes differs. A page already
  // kept, or one beyond the capacity, changes nothing.
  void Add(std::int64_t offset);
  void Add(const BadPageEntry& entry);
  // Any thread: the offsets kept so far, and the pages with what they held.
  std::vector<std::int64_t> Offsets() const;
  std::vector<BadPageEntry> Entries() const;

 private:
  const std::size_t m_nCapacity;
  mutable CMutex m_mutex;
  // Reserved to the capacity at construction, so an add never allocates.
  // Written only by the adding thread, under the lock; that thread reads it
  // without the lock, since nobody else writes it.
  std::vector<BadPageEntry> m_entries;
};

// "memmap=4K$0x<address>": the kernel command-line parameter that reserves
// the 4096-byte page holding physical address `physicalAddress` (lower-case
// hex, the page's first byte), so the kernel never hands that memory out.
std::string MemmapParameter(std::uint64_t physicalAddress);
