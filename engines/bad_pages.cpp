#include "engines/bad_pages.h"

#include <algorithm>
#include <cstdio>

BadPageRecord::BadPageRecord(std::size_t capacity) : m_nCapacity(capacity) {
  m_offsets.reserve(capacity);
}

void BadPageRecord::Add(std::int64_t offset) {
  // A full record stays as it is: no search, no lock, however many pages
  // keep failing.
  if (m_offsets.size() >= m_nCapacity) return;
  if (std::find(m_offsets.begin(), m_offsets.end(), offset) != m_offsets.end()) return;
  CSingleLock lock(&m_mutex, TRUE);
  m_offsets.push_back(offset);
}

std::vector<std::int64_t> BadPageRecord::Offsets() const {
  CSingleLock lock(&m_mutex, TRUE);
  return m_offsets;
}

std::string MemmapParameter(std::uint64_t physicalAddress) {
  char text[40];
  std::snprintf(text, sizeof text, "memmap=4K$0x%llx",
                static_cast<unsigned long long>(physicalAddress & ~std::uint64_t{4095}));
  return text;
}
