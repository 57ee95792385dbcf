// AfxBeginThread: a worker thread started suspended at a priority, then let
// run. The thread object deletes itself when the procedure returns.
#pragma once
#include "framework/types.h"

typedef UINT (*AFX_THREADPROC)(LPVOID param);

class CWinThread {
 public:
  CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}
  virtual ~CWinThread() = default;
  AFX_THREADPROC m_pfnThreadProc;
  LPVOID m_pThreadParams;
  BOOL m_bAutoDelete = TRUE;
};

// Returns the thread object, or null when the thread cannot be created (then
// the procedure never runs). The object may already be gone when this returns
// if the procedure was quick: callers do not keep it. nStackSize 0 is the
// default stack; dwCreateFlags and the security attributes are accepted and
// ignored (the thread always runs once its priority is set).
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
