// The dialog templates of the program as data, generated at build time from
// res/*.tmpl, the same description the Windows resource script is made from.
#pragma once
#include "framework/types.h"

enum class ControlKind { kFrame, kLamp, kLabel, kLabelCentered, kValue, kEdit, kList, kButton, kCheckBox };

struct TemplateControl {
  ControlKind kind;
  const wchar_t* className;  // "Static", "Button", "Edit", "ComboBox"
  DWORD style;               // full window style, WS_CHILD | WS_VISIBLE included
  int id;                    // -1: none
  const wchar_t* text;
  int x, y, w, h;            // dialog units
};

struct DialogTemplateInfo {
  UINT id;
  int x, y, w, h;  // dialog units
  DWORD style;
  DWORD exStyle;
  const wchar_t* caption;
  const wchar_t* fontName;
  int pointSize;
  int weight;
  int italic;
  int charset;
  const TemplateControl* controls;  // in template (= tab) order
  int count;
};

// The builds' layouts of one template: the Windows build carries the
// template as written; the Linux build varies a few rows where the toolkit
// or the system's names need more room (drive names are longer than "C:").
enum class DialogLayout { kWindows, kLinux };

// The template with resource id `id` as this build lays it out, or null.
const DialogTemplateInfo* FindDialogTemplate(UINT id);
// The template with resource id `id` as `layout` lays it out, or null.
const DialogTemplateInfo* FindDialogTemplate(UINT id, DialogLayout layout);
