// The memory tester's patterns beyond the page cycle: what each writes and
// checks, and the passes over a block that run them. Every pass works page
// by page (4096 bytes) with one load of the stop flag per page: a non-zero
// value ends the pass before the next page.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

#include "engines/bad_pages.h"

enum class MemoryPattern : std::uint8_t { kPage, kAddress, kInversions, kChecker, kFade };

struct MemoryPatternInfo {
  MemoryPattern pattern;
  const char* name;    // as the command line gives it
  const char* passes;  // what a cycle of it does
  const char* finds;   // the faults it is there for
  bool inAll;          // part of "all"
};

inline constexpr MemoryPatternInfo kMemoryPatterns[] = {
    {MemoryPattern::kPage, "page",
     "one fresh random 4096-byte pattern in every page, the wait, compare",
     "cells that lose or change their value; not address faults (every page is alike)", true},
    {MemoryPattern::kAddress, "address",
     "every word holds its block offset XOR a fresh random key; write, check",
     "address faults: two places that are one cell, a stuck or shorted address line", true},
    {MemoryPattern::kInversions, "inversions",
     "moving inversions of a walking one, a walking zero and a random word: fill p; "
     "ascending check p write ~p; descending check ~p write p",
     "address faults, cells that a write elsewhere disturbs, stuck data bits", true},
    {MemoryPattern::kChecker, "checker",
     "0x5555.../0xAAAA... alternating word by word, check, then its inverse, check",
     "neighbouring bits and words that pull each other", true},
    {MemoryPattern::kFade, "fade", "all zeros, wait, check; all ones, wait, check",
     "cells that leak their charge given time", false},
};

// The entry of `name`, or null.
const MemoryPatternInfo* FindMemoryPattern(std::string_view name);
const char* MemoryPatternName(MemoryPattern pattern);

// What every 64-bit word of a block should hold: the word at block offset o
// holds `even` or `odd` by the parity of o / 8, or, by address, o ^ key.
struct WordPattern {
  bool byAddress = false;
  std::uint64_t even = 0;
  std::uint64_t odd = 0;
  std::uint64_t key = 0;
  std::uint64_t At(std::int64_t offset) const {
    if (byAddress) return static_cast<std::uint64_t>(offset) ^ key;
    return (offset & 8) ? odd : even;
  }
  static WordPattern Same(std::uint64_t value) { return {false, value, value, 0}; }
  static WordPattern Alternating(std::uint64_t even, std::uint64_t odd) { return {false, even, odd, 0}; }
  static WordPattern ByAddress(std::uint64_t key) { return {true, 0, 0, key}; }
  WordPattern Inverse() const { return {byAddress, ~even, ~odd, ~key}; }
};

// Where a check pass tells the pages that differ: the page is read again
// once, off the loop, and its first differing word kept. A null record keeps
// nothing (the count is still right).
struct PatternCheck {
  MemoryPattern pattern = MemoryPattern::kPage;
  BadPageRecord* record = nullptr;
};

// `size` bytes of whole pages at `block` (16-byte aligned, offsets counted
// from `block`). Write pass with streaming stores.
void FillWords(unsigned char* block, std::int64_t size, const WordPattern& pattern,
               const std::atomic<std::int32_t>& stop);
// Check pass: the pages that differ from `expected`. `wide` takes 32-byte
// loads, only where the processor has AVX2 (CMemoryTester::HasWidePasses).
std::int64_t CheckWords(const unsigned char* block, std::int64_t size, const WordPattern& expected,
                        const std::atomic<std::int32_t>& stop, const PatternCheck& check, bool wide);
// Check-and-write pass, pages ascending or descending (and the words in a
// page the same way): each page is checked against `expected` whole, then
// given `written`, so a page that differs is read again as it was found.
std::int64_t CheckAndWriteWords(unsigned char* block, std::int64_t size, const WordPattern& expected,
                                const WordPattern& written, bool descending,
                                const std::atomic<std::int32_t>& stop, const PatternCheck& check);
// A page at `offset` that differed from 4096 pattern bytes (the page cycle):
// kept with its first differing word.
void RecordPatternPage(BadPageRecord* record, const unsigned char* block, std::int64_t offset,
                       const unsigned char* pattern);
