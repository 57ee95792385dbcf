// CObject and the run-time class query (IMPLEMENT_DYNAMIC / IsKindOf).
#pragma once
#include "framework/types.h"

struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
  // Follows the base links from this class itself, so a class counts as derived from itself.
  // Descriptors are compared by address, not by name; a null link ends the search.
  bool IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
      if (c == base) return true;
    return false;
  }
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                  \
 public:                                             \
  static const CRuntimeClass class##class_name;      \
  const CRuntimeClass* GetRuntimeClass() const override;

// IMPLEMENT_DYNAMIC(CFoo, CWnd) defines CFoo::classCFoo as {"CFoo", &CWnd::classCWnd}, so the base
// must have its own descriptor.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                       \
  const CRuntimeClass class_name::class##class_name = {#class_name,                         \
                                                       RUNTIME_CLASS(base_class_name)};     \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

class CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
  // The virtual call starts the search at the object's dynamic class; a class without an override
  // answers as its nearest base that has one.
  BOOL IsKindOf(const CRuntimeClass* cls) const {
    return GetRuntimeClass()->IsDerivedFrom(cls) ? TRUE : FALSE;
  }
};
