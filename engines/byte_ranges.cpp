#include "engines/byte_ranges.h"

#include <iterator>

void ByteRangeSet::Add(const ByteRange& range, std::vector<ByteRange>* added) {
  if (range.bytes <= 0) return;
  std::int64_t start = range.offset;
  std::int64_t end = range.offset + range.bytes;
  // The first range that ends at or after `start` may touch this one.
  auto it = m_ends.upper_bound(start);
  if (it != m_ends.begin() && std::prev(it)->second >= start) --it;
  std::int64_t gapFrom = start;  // the next byte of `range` not yet known to be in the set
  while (it != m_ends.end() && it->first <= end) {
    if (added && it->first > gapFrom) added->push_back({gapFrom, it->first - gapFrom});
    if (it->second > gapFrom) gapFrom = it->second;
    if (it->first < start) start = it->first;
    if (it->second > end) end = it->second;
    it = m_ends.erase(it);
  }
  if (added && gapFrom < range.offset + range.bytes)
    added->push_back({gapFrom, range.offset + range.bytes - gapFrom});
  m_ends.emplace(start, end);
}

std::vector<ByteRange> ByteRangeSet::Ranges() const {
  std::vector<ByteRange> out;
  out.reserve(m_ends.size());
  for (const auto& [start, end] : m_ends) out.push_back({start, end - start});
  return out;
}

std::vector<ByteRange> MergeByteRanges(const std::vector<ByteRange>& ranges) {
  ByteRangeSet set;
  set.Add(ranges);
  return set.Ranges();
}
