// CMutex and CSingleLock: an unnamed mutex, not initially owned, and a scoped
// lock on it.
#pragma once
#include <mutex>

#include "framework/types.h"

class CMutex {
 public:
  CMutex() = default;  // unnamed, not initially owned
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;
  void Lock() { m_.lock(); }
  void Unlock() { m_.unlock(); }

 private:
  std::mutex m_;
};

class CSingleLock {
 public:
  // bInitialLock TRUE: waits for the mutex without time-out.
  explicit CSingleLock(CMutex* mutex, BOOL bInitialLock = FALSE) : mutex_(mutex) {
    if (bInitialLock) Lock();
  }
  ~CSingleLock() { Unlock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;
  void Lock() {
    if (!locked_) {
      mutex_->Lock();
      locked_ = true;
    }
  }
  void Unlock() {
    if (locked_) {
      mutex_->Unlock();
      locked_ = false;
    }
  }
  BOOL IsLocked() const { return locked_ ? TRUE : FALSE; }

 private:
  CMutex* mutex_;
  bool locked_ = false;
};
