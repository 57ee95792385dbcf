// The Windows-style scalar types, constants and message numbers that the
// framework and the code above it are written in. They are the same types the
// Windows headers use, so the Win32 backend may include both.
#pragma once
#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef std::uintptr_t WPARAM;  // UINT_PTR
typedef std::intptr_t LPARAM;   // LONG_PTR
typedef std::intptr_t LRESULT;  // LONG_PTR
typedef void* LPVOID;
typedef wchar_t WCHAR;
typedef const wchar_t* LPCWSTR;
typedef const wchar_t* LPCTSTR;
typedef wchar_t* LPWSTR;
#ifdef _WIN32
typedef unsigned long DWORD;  // 32 bits on Windows
typedef long LONG;
#else
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
#endif
typedef DWORD COLORREF;
struct _SECURITY_ATTRIBUTES;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef WM_APP
#define WM_APP 0x8000
#endif
#ifndef THREAD_PRIORITY_NORMAL
#define THREAD_PRIORITY_NORMAL 0
#endif
#ifndef THREAD_PRIORITY_BELOW_NORMAL
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#endif
#ifndef THREAD_PRIORITY_LOWEST
#define THREAD_PRIORITY_LOWEST (-2)
#endif
#ifndef THREAD_PRIORITY_IDLE
#define THREAD_PRIORITY_IDLE (-15)
#endif
#ifndef INFINITE
#define INFINITE 0xFFFFFFFF
#endif
#ifndef RGB
#define RGB(r, g, b) \
  ((COLORREF)(((BYTE)(r) | ((unsigned)(BYTE)(g) << 8)) | ((unsigned)(BYTE)(b) << 16)))
#endif

// ---- Window, drawing and dialog constants (same values as the Windows API).
#ifndef WM_PAINT
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ICONERASEBKGND 0x0027
#define WM_DRAWITEM 0x002B
#define WM_QUERYDRAGICON 0x0037
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_CTLCOLORSTATIC 0x0138
#endif
// The framework's single ctl-colour message: lParam points to an AfxCtlColor.
#define WM_AFX_CTLCOLOR 0x0019
#ifndef BN_CLICKED
#define BN_CLICKED 0
#endif
#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#endif
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif
#ifndef BST_UNCHECKED
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#endif
#ifndef CB_ERR
#define CB_ERR (-1)
#endif
#ifndef MB_OK
#define MB_OK 0x00000000
#endif
#ifndef SW_HIDE
#define SW_HIDE 0
#define SW_SHOW 5
#endif
#ifndef RDW_INVALIDATE
#define RDW_INVALIDATE 0x0001
#define RDW_ERASE 0x0004
#define RDW_UPDATENOW 0x0100
#endif
#ifndef COLOR_BTNFACE
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#endif
#ifndef SM_CXICON
#define SM_CXICON 11
#define SM_CYICON 12
#endif
#ifndef PS_SOLID
#define PS_SOLID 0
#endif
#ifndef ETO_OPAQUE
#define ETO_OPAQUE 0x0002
#endif
#ifndef ICC_WIN95_CLASSES
#define ICC_WIN95_CLASSES 0x000000FF
#endif
#ifndef CTLCOLOR_STATIC
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6
#endif
#ifndef ICON_SMALL
#define ICON_SMALL 0
#define ICON_BIG 1
#endif
#ifndef VK_RETURN
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#endif
#ifndef LOWORD
#define LOWORD(l) ((unsigned short)(((std::uintptr_t)(l)) & 0xffff))
#define HIWORD(l) ((unsigned short)((((std::uintptr_t)(l)) >> 16) & 0xffff))
#endif
#ifndef MAKEWPARAM
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)((unsigned)(unsigned short)(l) | ((unsigned)(unsigned short)(h) << 16)))
#endif
#ifndef GetRValue
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((unsigned)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)(((unsigned)(rgb)) >> 16))
#endif

// Opaque handles, declared as the Windows headers declare them.
struct HICON__;
typedef struct HICON__* HICON;
struct HBRUSH__;
typedef struct HBRUSH__* HBRUSH;

// A rectangle in pixels; right and bottom are exclusive.
struct CRect {
  LONG left = 0, top = 0, right = 0, bottom = 0;
  CRect() = default;
  CRect(LONG l, LONG t, LONG r, LONG b) : left(l), top(t), right(r), bottom(b) {}
  int Width() const { return static_cast<int>(right - left); }
  int Height() const { return static_cast<int>(bottom - top); }
  bool operator==(const CRect&) const = default;
};
