#include "platform/files.h"

#include "platform/win32/win32.h"

namespace platform {
namespace {

std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Reason(const char* what, const std::string& path) {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = std::string(what) + " " + path + ": ";
  if (text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
    if (!utf8.empty() && utf8.back() == '\0') utf8.pop_back();
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' '))
      utf8.pop_back();
    reason += utf8;
    LocalFree(text);
  } else {
    reason += "error " + std::to_string(code);
  }
  return reason;
}

bool WriteAll(HANDLE file, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const DWORD ask = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
    DWORD done = 0;
    if (!WriteFile(file, p, ask, &done, nullptr) || done == 0) return false;
    p += done;
    bytes -= done;
  }
  return true;
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, std::string* error) {
  Close();
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
  HANDLE file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error) *error = Reason("cannot open", path);
    return false;
  }
  m_handle = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool AppendFile::Write(const void* data, std::size_t bytes) {
  if (!IsOpen()) return false;
  return WriteAll(AsHandle(m_handle), data, bytes);
}

bool AppendFile::Sync() {
  if (!IsOpen()) return false;
  return FlushFileBuffers(AsHandle(m_handle)) != 0;
}

void AppendFile::Close() {
  if (!IsOpen()) return;
  CloseHandle(AsHandle(m_handle));
  m_handle = kNoHandle;
}

bool WriteFileSynced(const std::string& path, const std::string& contents, std::string* error) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error) *error = Reason("cannot create", path);
    return false;
  }
  bool ok = WriteAll(file, contents.data(), contents.size());
  if (!ok && error) *error = Reason("cannot write", path);
  if (ok && !FlushFileBuffers(file)) {
    ok = false;
    if (error) *error = Reason("cannot sync", path);
  }
  CloseHandle(file);
  return ok;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* error) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (error) *error = Reason("cannot rename over", to);
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

}  // namespace platform
