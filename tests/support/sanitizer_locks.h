// The address and thread sanitizers' mlock does nothing: no block of a
// sanitizer build shows as locked (VmLck stays 0, pages are not faulted in).
#pragma once

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kLocksShow = false;
#else
constexpr bool kLocksShow = true;
#endif

#define SKIP_WHERE_LOCKS_DO_NOT_SHOW() \
  if (!kLocksShow) GTEST_SKIP() << "built with a sanitizer, whose mlock locks nothing"
