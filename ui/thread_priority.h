// The four thread priorities the user may give the memory test thread and the
// CPU workers, and the drop-down list that offers them.
#pragma once
#include <cstdint>

#include "framework/controls.h"

struct ThreadPriorityRow {
  std::int32_t value;  // as the thread-priority call takes it
  const wchar_t* name;
};

// Row i of a filled list is row i of this table (the lists are unsorted).
inline constexpr int kThreadPriorityCount = 4;
inline constexpr ThreadPriorityRow ThreadPriorityTable[kThreadPriorityCount] = {
    {THREAD_PRIORITY_NORMAL, L"Normal"},
    {THREAD_PRIORITY_BELOW_NORMAL, L"Below Normal"},
    {THREAD_PRIORITY_LOWEST, L"Lowest"},
    {THREAD_PRIORITY_IDLE, L"Idle"},
};

class CThreadPriorityComboBox : public CComboBox {
  DECLARE_DYNAMIC(CThreadPriorityComboBox)

 public:
  CThreadPriorityComboBox() = default;
  ~CThreadPriorityComboBox() override = default;

  // Replaces the rows with the table's and selects the row whose value is
  // `priority`; no row is selected when none matches.
  void Fill(std::int32_t priority);

  DECLARE_MESSAGE_MAP()
};
