// Message maps: static tables from (message, notification code, control id)
// to a handler, chained to the base class's table.
#pragma once
#include "framework/types.h"

class CWnd;
class CDC;
struct AfxDrawItem;

// A handler thunk: calls the member function on `self`; returns the result.
typedef LRESULT (*AFX_PMSG_THUNK)(CWnd* self, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // window message; WM_COMMAND for command entries
  UINT nCode;     // notification code of WM_COMMAND entries (BN_CLICKED ...)
  UINT nID;       // control id of WM_COMMAND entries; 0 otherwise
  AFX_PMSG_THUNK pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;  // ends with an entry whose pfn is null
};

// Parameters of framework messages that carry more than two words.
struct AfxCtlColor {
  CDC* pDC;
  CWnd* pWnd;
  UINT nCtlColor;
  HBRUSH hResult;  // the handler's brush
};

#define DECLARE_MESSAGE_MAP()                  \
 protected:                                    \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                              \
    [[maybe_unused]] typedef theClass ThisClass;                                 \
    typedef baseClass TheBaseClass;                                              \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                         \
  {0, 0, 0, nullptr}                                                              \
  }                                                                               \
  ;                                                                               \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                             \
  }

#define ON_COMMAND(id, memberFxn)                                   \
  {WM_COMMAND, 0, (UINT)(id), [](CWnd* w, WPARAM, LPARAM) -> LRESULT { \
     (static_cast<ThisClass*>(w)->*(memberFxn))();                   \
     return 0;                                                       \
   }},
#define ON_BN_CLICKED(id, memberFxn)                                         \
  {WM_COMMAND, BN_CLICKED, (UINT)(id), [](CWnd* w, WPARAM, LPARAM) -> LRESULT { \
     (static_cast<ThisClass*>(w)->*(memberFxn))();                            \
     return 0;                                                                \
   }},
// memberFxn: LRESULT (ThisClass::*)(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                     \
  {(UINT)(message), 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {  \
     return (static_cast<ThisClass*>(w)->*(memberFxn))(wp, lp);            \
   }},
#define ON_WM_PAINT()                                             \
  {WM_PAINT, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {       \
     static_cast<ThisClass*>(w)->OnPaint();                       \
     return 0;                                                    \
   }},
#define ON_WM_QUERYDRAGICON()                                              \
  {WM_QUERYDRAGICON, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {        \
     return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(w)->OnQueryDragIcon()); \
   }},
// wParam: control id; lParam: AfxDrawItem*.
#define ON_WM_DRAWITEM()                                                       \
  {WM_DRAWITEM, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {           \
     static_cast<ThisClass*>(w)->OnDrawItem(static_cast<int>(wp),              \
                                            reinterpret_cast<AfxDrawItem*>(lp)); \
     return TRUE;                                                              \
   }},
// lParam: AfxCtlColor*; the handler's brush goes to hResult.
#define ON_WM_CTLCOLOR()                                                          \
  {WM_AFX_CTLCOLOR, 0, 0, [](CWnd* w, WPARAM, LPARAM lp) -> LRESULT {             \
     auto* cc = reinterpret_cast<AfxCtlColor*>(lp);                               \
     cc->hResult = static_cast<ThisClass*>(w)->OnCtlColor(cc->pDC, cc->pWnd, cc->nCtlColor); \
     return reinterpret_cast<LRESULT>(cc->hResult);                               \
   }},
