// Where the dialog's panels get their tester objects. By default a plain new
// tester each time; a test may put in its own factory to set an engine's test
// hooks (a fake volume, a page to spoil) before the panel starts it.
#pragma once
#include <new>

#include "engines/cpu_tester.h"
#include "engines/disk_tester.h"
#include "engines/memory_tester.h"

class TesterFactory {
 public:
  virtual ~TesterFactory() = default;
  // A new tester the caller owns, or null when memory is short.
  virtual CMemoryTester* NewMemoryTester() { return new (std::nothrow) CMemoryTester(); }
  virtual CCPUTester* NewCpuTester() { return new (std::nothrow) CCPUTester(); }
  // `slot`: the disk slot 0..4 the tester is for.
  virtual CDiskTester* NewDiskTester(int slot) {
    (void)slot;
    return new (std::nothrow) CDiskTester();
  }
};
