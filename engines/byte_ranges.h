// Byte ranges on a device (bad sectors found by the disk tester): a set that
// keeps them merged and tells which bytes of a range are new to it.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

struct ByteRange {
  std::int64_t offset = 0;  // bytes from the device's start
  std::int64_t bytes = 0;
  bool operator==(const ByteRange& o) const { return offset == o.offset && bytes == o.bytes; }
};

// Disjoint ranges, overlapping and adjacent ones joined into one.
class ByteRangeSet {
 public:
  // Adds `range` (empty ones are ignored). The parts of it that were not in
  // the set before are appended to `added`, in order, when given.
  void Add(const ByteRange& range, std::vector<ByteRange>* added = nullptr);
  void Add(const std::vector<ByteRange>& ranges) {
    for (const ByteRange& r : ranges) Add(r);
  }
  // In order of offset, merged.
  std::vector<ByteRange> Ranges() const;
  bool Empty() const { return m_ends.empty(); }
  std::size_t Count() const { return m_ends.size(); }

 private:
  std::map<std::int64_t, std::int64_t> m_ends;  // start -> end (exclusive)
};

// `ranges` sorted by offset, overlapping and adjacent ones joined.
std::vector<ByteRange> MergeByteRanges(const std::vector<ByteRange>& ranges);
