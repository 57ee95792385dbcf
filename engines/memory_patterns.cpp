#include "engines/memory_patterns.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

namespace {

constexpr std::int64_t kPageBytes = 4096;

// The passes keep a page's 64 bytes per step in four vectors: the words for
// offset o are (o, o + 8) XOR key by address, else the fixed pair, so the
// next step's words are one add away and nothing is loaded but the block.
// SSE2 is in every x86-64 processor; the write passes stream at memory speed
// with it, the read-only checks take AVX2 where it is there.
template <bool kByAddress>
struct Words {
  __m128i value;
  __m128i key;
  Words(const WordPattern& p, std::int64_t offset)
      : value(kByAddress ? _mm_set_epi64x(offset + 8, offset)
                         : _mm_set_epi64x(static_cast<long long>(p.odd), static_cast<long long>(p.even))),
        key(_mm_set1_epi64x(static_cast<long long>(p.key))) {}
  __m128i At(int step) const {
    if constexpr (kByAddress)
      return _mm_xor_si128(_mm_add_epi64(value, _mm_set1_epi64x(16 * step)), key);
    else
      return value;
  }
  void Advance(std::int64_t bytes) {
    if constexpr (kByAddress) value = _mm_add_epi64(value, _mm_set1_epi64x(bytes));
  }
};

// Kept out of line and cold, so the loop over sound pages is what it would
// be without a record.
[[gnu::cold, gnu::noinline]] void RecordWordsPage(const PatternCheck& check, const unsigned char* block,
                                                  std::int64_t offset, const WordPattern& expected) {
  if (!check.record) return;
  BadPageEntry entry;
  entry.offset = offset;
  entry.pattern = static_cast<std::uint8_t>(check.pattern);
  entry.firstBadOffset = offset;
  entry.expected = entry.actual = expected.At(offset);
  for (std::int64_t o = offset; o < offset + kPageBytes; o += 8) {
    std::uint64_t word;
    std::memcpy(&word, block + o, 8);
    const std::uint64_t want = expected.At(o);
    if (word != want) {
      entry.firstBadOffset = o;
      entry.expected = want;
      entry.actual = word;
      break;
    }
  }
  check.record->Add(entry);
}

template <bool kByAddress>
void Fill(unsigned char* block, std::int64_t size, const WordPattern& p,
          const std::atomic<std::int32_t>& stop) {
  Words<kByAddress> w(p, 0);
  for (std::int64_t offset = 0; offset < size; offset += kPageBytes) {
    if (stop.load(std::memory_order_acquire) != 0) break;
    __m128i* d = reinterpret_cast<__m128i*>(block + offset);
    for (int i = 0; i < static_cast<int>(kPageBytes / 16); i += 4) {
      _mm_stream_si128(d + i + 0, w.At(0));
      _mm_stream_si128(d + i + 1, w.At(1));
      _mm_stream_si128(d + i + 2, w.At(2));
      _mm_stream_si128(d + i + 3, w.At(3));
      w.Advance(64);
    }
  }
  _mm_sfence();
}

// OR of (block XOR expected) over one page, in four chains so no load waits
// on the one before it. The processor's prefetchers stop at a page's end and
// follow a descending walk badly, so each 64 bytes read ask for the same 64
// bytes of `next`, the page the pass reads after this one: it streams in
// while this one is checked, whichever way the pass goes.
template <bool kByAddress>
inline bool PageDiffers(const unsigned char* page, Words<kByAddress> w, const unsigned char* next) {
  const __m128i* b = reinterpret_cast<const __m128i*>(page);
  __m128i acc0 = _mm_setzero_si128();
  __m128i acc1 = _mm_setzero_si128();
  __m128i acc2 = _mm_setzero_si128();
  __m128i acc3 = _mm_setzero_si128();
  for (int i = 0; i < static_cast<int>(kPageBytes / 16); i += 4) {
    _mm_prefetch(reinterpret_cast<const char*>(next + i * 16), _MM_HINT_T0);
    acc0 = _mm_or_si128(acc0, _mm_xor_si128(_mm_load_si128(b + i + 0), w.At(0)));
    acc1 = _mm_or_si128(acc1, _mm_xor_si128(_mm_load_si128(b + i + 1), w.At(1)));
    acc2 = _mm_or_si128(acc2, _mm_xor_si128(_mm_load_si128(b + i + 2), w.At(2)));
    acc3 = _mm_or_si128(acc3, _mm_xor_si128(_mm_load_si128(b + i + 3), w.At(3)));
    w.Advance(64);
  }
  const __m128i acc = _mm_or_si128(_mm_or_si128(acc0, acc1), _mm_or_si128(acc2, acc3));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xFFFF;
}

// The same with 32-byte loads, where the processor has AVX2: a read-only
// pass reaches a little more of the read limit with them.
template <bool kByAddress>
__attribute__((target("avx2"))) inline bool PageDiffersAvx2(const unsigned char* page, const WordPattern& p,
                                                             std::int64_t offset, const unsigned char* next) {
  const __m256i* b = reinterpret_cast<const __m256i*>(page);
  const __m256i key = _mm256_set1_epi64x(static_cast<long long>(p.key));
  __m256i value = kByAddress ? _mm256_set_epi64x(offset + 24, offset + 16, offset + 8, offset)
                             : _mm256_set_epi64x(static_cast<long long>(p.odd), static_cast<long long>(p.even),
                                                 static_cast<long long>(p.odd), static_cast<long long>(p.even));
  const __m256i step = _mm256_set1_epi64x(32);
  __m256i acc0 = _mm256_setzero_si256();
  __m256i acc1 = _mm256_setzero_si256();
  __m256i acc2 = _mm256_setzero_si256();
  __m256i acc3 = _mm256_setzero_si256();
  for (int i = 0; i < static_cast<int>(kPageBytes / 32); i += 4) {
    _mm_prefetch(reinterpret_cast<const char*>(next + i * 32), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(next + i * 32 + 64), _MM_HINT_T0);
    // By address the four vectors are value + 0, 32, 64, 96, each XOR key.
    __m256i w0 = value, w1 = value, w2 = value, w3 = value;
    if constexpr (kByAddress) {
      w1 = _mm256_add_epi64(w0, step);
      w2 = _mm256_add_epi64(w1, step);
      w3 = _mm256_add_epi64(w2, step);
      value = _mm256_add_epi64(w3, step);
      w0 = _mm256_xor_si256(w0, key);
      w1 = _mm256_xor_si256(w1, key);
      w2 = _mm256_xor_si256(w2, key);
      w3 = _mm256_xor_si256(w3, key);
    }
    acc0 = _mm256_or_si256(acc0, _mm256_xor_si256(_mm256_load_si256(b + i + 0), w0));
    acc1 = _mm256_or_si256(acc1, _mm256_xor_si256(_mm256_load_si256(b + i + 1), w1));
    acc2 = _mm256_or_si256(acc2, _mm256_xor_si256(_mm256_load_si256(b + i + 2), w2));
    acc3 = _mm256_or_si256(acc3, _mm256_xor_si256(_mm256_load_si256(b + i + 3), w3));
  }
  const __m256i acc = _mm256_or_si256(_mm256_or_si256(acc0, acc1), _mm256_or_si256(acc2, acc3));
  return !_mm256_testz_si256(acc, acc);
}

template <bool kByAddress>
__attribute__((target("avx2"))) std::int64_t CheckAvx2(const unsigned char* block, std::int64_t size,
                                                       const WordPattern& p,
                                                       const std::atomic<std::int32_t>& stop,
                                                       const PatternCheck& check) {
  std::int64_t errors = 0;
  for (std::int64_t offset = 0; offset < size; offset += kPageBytes) {
    if (stop.load(std::memory_order_acquire) != 0) break;
    if (PageDiffersAvx2<kByAddress>(block + offset, p, offset, block + offset + kPageBytes)) [[unlikely]] {
      ++errors;
      RecordWordsPage(check, block, offset, p);
    }
  }
  return errors;
}

template <bool kByAddress>
std::int64_t Check(const unsigned char* block, std::int64_t size, const WordPattern& p,
                   const std::atomic<std::int32_t>& stop, const PatternCheck& check, bool wide) {
  if (wide) return CheckAvx2<kByAddress>(block, size, p, stop, check);
  std::int64_t errors = 0;
  for (std::int64_t offset = 0; offset < size; offset += kPageBytes) {
    if (stop.load(std::memory_order_acquire) != 0) break;
    if (PageDiffers<kByAddress>(block + offset, Words<kByAddress>(p, offset), block + offset + kPageBytes))
        [[unlikely]] {
      ++errors;
      RecordWordsPage(check, block, offset, p);
    }
  }
  return errors;
}

// The words of a page written in the pass's direction; plain stores, since
// the check has just brought the page's lines into the cache.
inline void WritePage(unsigned char* page, __m128i v, bool descending) {
  __m128i* d = reinterpret_cast<__m128i*>(page);
  if (descending) {
    for (int i = static_cast<int>(kPageBytes / 16) - 4; i >= 0; i -= 4) {
      _mm_store_si128(d + i + 3, v);
      _mm_store_si128(d + i + 2, v);
      _mm_store_si128(d + i + 1, v);
      _mm_store_si128(d + i + 0, v);
    }
  } else {
    for (int i = 0; i < static_cast<int>(kPageBytes / 16); i += 4) {
      _mm_store_si128(d + i + 0, v);
      _mm_store_si128(d + i + 1, v);
      _mm_store_si128(d + i + 2, v);
      _mm_store_si128(d + i + 3, v);
    }
  }
}

}  // namespace

const MemoryPatternInfo* FindMemoryPattern(std::string_view name) {
  for (const MemoryPatternInfo& info : kMemoryPatterns)
    if (name == info.name) return &info;
  return nullptr;
}

const char* MemoryPatternName(MemoryPattern pattern) {
  for (const MemoryPatternInfo& info : kMemoryPatterns)
    if (info.pattern == pattern) return info.name;
  return "?";
}

void FillWords(unsigned char* block, std::int64_t size, const WordPattern& pattern,
               const std::atomic<std::int32_t>& stop) {
  if (pattern.byAddress)
    Fill<true>(block, size, pattern, stop);
  else
    Fill<false>(block, size, pattern, stop);
}

std::int64_t CheckWords(const unsigned char* block, std::int64_t size, const WordPattern& expected,
                        const std::atomic<std::int32_t>& stop, const PatternCheck& check, bool wide) {
  return expected.byAddress ? Check<true>(block, size, expected, stop, check, wide)
                            : Check<false>(block, size, expected, stop, check, wide);
}

std::int64_t CheckAndWriteWords(unsigned char* block, std::int64_t size, const WordPattern& expected,
                                const WordPattern& written, bool descending,
                                const std::atomic<std::int32_t>& stop, const PatternCheck& check) {
  // Only fixed words are checked and rewritten in place (the inversions).
  const Words<false> want(expected, 0);
  const __m128i v = _mm_set_epi64x(static_cast<long long>(written.odd), static_cast<long long>(written.even));
  std::int64_t errors = 0;
  const std::int64_t pages = size / kPageBytes;
  for (std::int64_t n = 0; n < pages; ++n) {
    if (stop.load(std::memory_order_acquire) != 0) break;
    const std::int64_t offset = (descending ? pages - 1 - n : n) * kPageBytes;
    // A prefetch never faults: the one past either end of the block is harmless.
    if (PageDiffers<false>(block + offset, want, block + (descending ? offset - 2 * kPageBytes : offset + 2 * kPageBytes)))
        [[unlikely]] {
      ++errors;
      RecordWordsPage(check, block, offset, expected);
    }
    WritePage(block + offset, v, descending);
  }
  return errors;
}

void RecordPatternPage(BadPageRecord* record, const unsigned char* block, std::int64_t offset,
                       const unsigned char* pattern) {
  if (!record) return;
  BadPageEntry entry;
  entry.offset = offset;
  entry.pattern = static_cast<std::uint8_t>(MemoryPattern::kPage);
  entry.firstBadOffset = offset;
  std::memcpy(&entry.expected, pattern, 8);
  entry.actual = entry.expected;
  for (std::int64_t i = 0; i < kPageBytes; i += 8) {
    std::uint64_t word, want;
    std::memcpy(&word, block + offset + i, 8);
    std::memcpy(&want, pattern + i, 8);
    if (word != want) {
      entry.firstBadOffset = offset + i;
      entry.expected = want;
      entry.actual = word;
      break;
    }
  }
  record->Add(entry);
}
