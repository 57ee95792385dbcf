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
  // Starts `tester` as the memory panel asks, once per size it tries. A test
  // may refuse sizes here (to watch the automatic sizes step down) without
  // the engine committing and locking blocks of that size.
  virtual bool StartMemoryTester(CMemoryTester& tester, int sizeMB, double waitSec, int priority,
                                 CWnd* notify, CString& error) {
    return tester.Start(sizeMB, waitSec, priority, notify, error);
  }
  // `slot`: the disk slot 0..4 the tester is for.
  virtual CDiskTester* NewDiskTester(int slot) {
    (void)slot;
    return new (std::nothrow) CDiskTester();
  }
};
