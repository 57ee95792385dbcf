/*
 * Keeps a bounded list of distinct bad pages, filled by one thread while others copy it, and
 * formats the kernel parameter for a page.
 */
#include "engines/bad_pages.h"

#include <cstdio>

BadPageRecord::BadPageRecord(std::size_t capacity) : m_nCapacity(capacity) {
  m_entries.reserve(capacity);
}

void BadPageRecord::Add(std::int64_t offset) {
  BadPageEntry entry;
  entry.offset = offset;
  entry.firstBadOffset = offset;
  Add(entry);
}

void BadPageRecord::Add(const BadPageEntry& entry) {
  // A full record stays as it is: no search, no lock, however many pages
  // keep failing.
  if (m_entries.size() >= m_nCapacity) return;
  // The page offset alone decides, so the first finding stands and later values from the same page
  // are dropped.
  for (const BadPageEntry& kept : m_entries)
    if (kept.offset == entry.offset) return;
  CSingleLock lock(&m_mutex, TRUE);
  m_entries.push_back(entry);
}

std::vector<std::int64_t> BadPageRecord::Offsets() const {
  CSingleLock lock(&m_mutex, TRUE);
  std::vector<std::int64_t> offsets;
  offsets.reserve(m_entries.size());
  for (const BadPageEntry& e : m_entries) offsets.push_back(e.offset);
  return offsets;
}

std::vector<BadPageEntry> BadPageRecord::Entries() const {
  CSingleLock lock(&m_mutex, TRUE);
  return m_entries;
}

std::string MemmapParameter(std::uint64_t physicalAddress) {
  char text[40];
  // The mask clears the low 12 bits, so 0x12345678 gives memmap=4K$0x12345000.
  std::snprintf(text, sizeof text, "memmap=4K$0x%llx",
                static_cast<unsigned long long>(physicalAddress & ~std::uint64_t{4095}));
  return text;
}
