// The fills and reads that measure what memory can do on this machine, for
// the memory benchmarks. The AVX2 variants run only where the processor has
// AVX2; they are there so that the limits are the best this machine can do,
// not merely SSE2's.
#pragma once
#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engines/memory_tester.h"
#include "platform/clock.h"

namespace bench {

// Fill data: 64 bytes of mixed values, different for every run. Lines of
// zeros reach memory faster than other data on some machines, so a fill of
// zeros would overstate what a pattern fill can do.
struct FillData {
  alignas(32) unsigned char bytes[64];
  explicit FillData(int run) {
    std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(run + 1);
    for (unsigned char& b : bytes) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<unsigned char>((x >> 24) | 1);
    }
  }
};

// The fills, with regular stores or non-temporal ones (then fenced, so the
// time covers their reaching memory).
template <bool kStream>
inline void FillSse2(unsigned char* p, std::size_t n, const FillData& f) {
  const __m128i* s = reinterpret_cast<const __m128i*>(f.bytes);
  const __m128i v0 = _mm_load_si128(s), v1 = _mm_load_si128(s + 1);
  const __m128i v2 = _mm_load_si128(s + 2), v3 = _mm_load_si128(s + 3);
  for (std::size_t i = 0; i < n; i += 64) {
    __m128i* d = reinterpret_cast<__m128i*>(p + i);
    if constexpr (kStream) {
      _mm_stream_si128(d + 0, v0);
      _mm_stream_si128(d + 1, v1);
      _mm_stream_si128(d + 2, v2);
      _mm_stream_si128(d + 3, v3);
    } else {
      _mm_store_si128(d + 0, v0);
      _mm_store_si128(d + 1, v1);
      _mm_store_si128(d + 2, v2);
      _mm_store_si128(d + 3, v3);
    }
  }
  if constexpr (kStream) _mm_sfence();
}
template <bool kStream>
__attribute__((target("avx2"))) inline void FillAvx2(unsigned char* p, std::size_t n, const FillData& f) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.bytes));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.bytes + 32));
  for (std::size_t i = 0; i < n; i += 64) {
    __m256i* d = reinterpret_cast<__m256i*>(p + i);
    if constexpr (kStream) {
      _mm256_stream_si256(d, v0);
      _mm256_stream_si256(d + 1, v1);
    } else {
      _mm256_storeu_si256(d, v0);
      _mm256_storeu_si256(d + 1, v1);
    }
  }
  if constexpr (kStream) _mm_sfence();
}
inline void StoreSse2(unsigned char* p, std::size_t n, const FillData& f) { FillSse2<false>(p, n, f); }
inline void StreamSse2(unsigned char* p, std::size_t n, const FillData& f) { FillSse2<true>(p, n, f); }
__attribute__((target("avx2"))) inline void StoreAvx2(unsigned char* p, std::size_t n, const FillData& f) {
  FillAvx2<false>(p, n, f);
}
__attribute__((target("avx2"))) inline void StreamAvx2(unsigned char* p, std::size_t n, const FillData& f) {
  FillAvx2<true>(p, n, f);
}

inline std::uint64_t ReadSse2(const unsigned char* p, std::size_t n) {
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  for (std::size_t i = 0; i < n; i += 64) {
    const __m128i* s = reinterpret_cast<const __m128i*>(p + i);
    a0 = _mm_xor_si128(a0, _mm_load_si128(s + 0));
    a1 = _mm_xor_si128(a1, _mm_load_si128(s + 1));
    a2 = _mm_xor_si128(a2, _mm_load_si128(s + 2));
    a3 = _mm_xor_si128(a3, _mm_load_si128(s + 3));
  }
  __m128i a = _mm_xor_si128(_mm_xor_si128(a0, a1), _mm_xor_si128(a2, a3));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(a));
}
// Four independent accumulators, so the loads are never waiting on one
// another: the read limit, the compare pass without its pattern.
__attribute__((target("avx2"))) inline std::uint64_t ReadAvx2(const unsigned char* p, std::size_t n) {
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
  for (std::size_t i = 0; i < n; i += 128) {
    const __m256i* s = reinterpret_cast<const __m256i*>(p + i);
    a0 = _mm256_xor_si256(a0, _mm256_load_si256(s + 0));
    a1 = _mm256_xor_si256(a1, _mm256_load_si256(s + 1));
    a2 = _mm256_xor_si256(a2, _mm256_load_si256(s + 2));
    a3 = _mm256_xor_si256(a3, _mm256_load_si256(s + 3));
  }
  __m256i a = _mm256_xor_si256(_mm256_xor_si256(a0, a1), _mm256_xor_si256(a2, a3));
  return static_cast<std::uint64_t>(_mm256_extract_epi64(a, 0));
}

inline void FillPages(unsigned char* p, std::size_t n) {
  PatternRandom random(platform::TickCount());
  unsigned char page[4096];
  for (unsigned char& b : page) b = static_cast<unsigned char>(random.Next() & 0xFF);
  for (std::size_t o = 0; o < n; o += sizeof page) std::memcpy(p + o, page, sizeof page);
}

inline bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace bench
