/*
 * Runs a caller's procedure on a platform thread, with a heap object carrying the procedure and
 * its parameter across to RunThread, which by default deletes it once the procedure returns.
 */
#include "framework/thread.h"

#include <new>

#include "platform/thread.h"

namespace {

unsigned RunThread(void* param) {
  auto* thread = static_cast<CWinThread*>(param);
  UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
  if (thread->m_bAutoDelete) delete thread;
  return code;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int nPriority, UINT nStackSize,
                           DWORD /*dwCreateFlags*/, LPSECURITY_ATTRIBUTES /*lpSecurityAttrs*/) {
  auto* thread = new (std::nothrow) CWinThread(proc, param);
  if (!thread) return nullptr;
  if (!platform::StartThread(&RunThread, thread, nPriority, nStackSize)) {
    // RunThread will not run to free the object, so it is freed here.
    delete thread;
    return nullptr;
  }
  return thread;
}
