// The one header of the framework's Win32 backend that includes the Windows
// headers. Include it first in every framework/win32 source, before any
// framework header, so the framework's own definitions of the Windows types
// and constants see the real ones.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

// The A/W macros that share names with framework members and functions
// (CWnd::PostMessage, CDC::ExtTextOut, afx_backend::MessageBox ...). The
// backend calls the W functions by their full names.
#undef PostMessage
#undef SendMessage
#undef SetWindowText
#undef GetWindowText
#undef LoadIcon
#undef MessageBox
#undef DrawText
#undef GetObject
#undef CreateDialog
#undef DialogBox
#undef ExtTextOut
#undef GetClassName
#undef IsDialogMessage
#undef CreateEvent
#undef CreateSemaphore
#undef CreateMutex
#undef LoadCursor
#undef Yield
