// The one header of the platform layer that includes <windows.h>. The build
// defines WIN32_LEAN_AND_MEAN and NOMINMAX; the A/W macros below are removed
// so that our own names never turn into something else: we call the W
// functions by their full names.
#pragma once
#include <windows.h>
#include <psapi.h>

#undef CreateEvent
#undef CreateSemaphore
#undef PostMessage
#undef SendMessage
#undef SetWindowText
#undef GetWindowText
#undef LoadIcon
#undef MessageBox
#undef DrawText
#undef GetObject
#undef Yield
