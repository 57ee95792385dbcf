// A pipe whose read blocks until a byte is written or the reading thread is
// interrupted (platform::ThreadInterrupt), for fakes that must stall the way
// a system call does.
#pragma once
#ifdef _WIN32
#include "platform/win32/win32.h"  // <windows.h> without its A/W name macros
#else
#include <errno.h>
#include <unistd.h>
#endif

class BlockingPipe {
 public:
  BlockingPipe() {
#ifdef _WIN32
    CreatePipe(&read_, &write_, nullptr, 0);
#else
    int fds[2] = {-1, -1};
    if (::pipe(fds) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
#endif
  }
  ~BlockingPipe() {
#ifdef _WIN32
    if (read_) CloseHandle(read_);
    if (write_) CloseHandle(write_);
#else
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
#endif
  }
  BlockingPipe(const BlockingPipe&) = delete;
  BlockingPipe& operator=(const BlockingPipe&) = delete;

  // Blocks for one byte. False when the wait was interrupted.
  bool Read() {
    char c = 0;
#ifdef _WIN32
    DWORD got = 0;
    return ReadFile(read_, &c, 1, &got, nullptr) || GetLastError() != ERROR_OPERATION_ABORTED;
#else
    return ::read(read_, &c, 1) >= 0 || errno != EINTR;
#endif
  }
  // Lets one Read through.
  void Write() {
    char c = 0;
#ifdef _WIN32
    DWORD put = 0;
    WriteFile(write_, &c, 1, &put, nullptr);
#else
    if (::write(write_, &c, 1) != 1) return;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
#else
  int read_ = -1;
  int write_ = -1;
#endif
};
