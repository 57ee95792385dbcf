// CString: the framework's wide-character string, with printf-style Format.
#pragma once
#include <cstdarg>
#include <string>

#include "framework/types.h"

class CString {
 public:
  CString() = default;
  CString(const wchar_t* s) : s_(s ? s : L"") {}  // NOLINT: implicit, as callers expect
  CString(const std::wstring& s) : s_(s) {}         // NOLINT
  CString(const wchar_t* s, int length) : s_(s, static_cast<std::size_t>(length)) {}

  // printf-style formatting that gives the same text on every build:
  // %d %i %u %x %X %c %s %f %e %g %% with flags, width, precision and the
  // length modifiers h l ll z; %s and %c take wide characters (const wchar_t*,
  // wchar_t), %hs a narrow string. Infinities and NaN print as "inf", "-inf",
  // "nan" (never "-nan"). Returns nothing; an unknown conversion is copied as is.
  void Format(const wchar_t* format, ...);
  void FormatV(const wchar_t* format, va_list args);
  void AppendFormat(const wchar_t* format, ...);

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const wchar_t* GetString() const { return s_.c_str(); }
  operator const wchar_t*() const { return s_.c_str(); }  // NOLINT: LPCTSTR, as callers expect
  const std::wstring& str() const { return s_; }
  wchar_t GetAt(int i) const { return s_[static_cast<std::size_t>(i)]; }
  int Find(const wchar_t* sub, int start = 0) const {
    auto p = s_.find(sub, static_cast<std::size_t>(start));
    return p == std::wstring::npos ? -1 : static_cast<int>(p);
  }
  int Find(wchar_t c, int start = 0) const {
    auto p = s_.find(c, static_cast<std::size_t>(start));
    return p == std::wstring::npos ? -1 : static_cast<int>(p);
  }
  // UTF-8 copy, for logs of tests and for Qt/POSIX calls.
  std::string ToUtf8() const;
  static CString FromUtf8(const std::string& s);

  CString& operator=(const wchar_t* s) {
    s_ = s ? s : L"";
    return *this;
  }
  CString& operator+=(const CString& o) {
    s_ += o.s_;
    return *this;
  }
  CString& operator+=(const wchar_t* o) {
    s_ += o ? o : L"";
    return *this;
  }
  CString& operator+=(wchar_t c) {
    s_ += c;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const wchar_t* b) { return CString(a.s_ + (b ? b : L"")); }
  friend CString operator+(const wchar_t* a, const CString& b) { return CString((a ? a : L"") + b.s_); }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const wchar_t* b) { return a.s_ == (b ? b : L""); }
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

 private:
  std::wstring s_;
};
