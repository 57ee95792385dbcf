// CreateProcessW of the file SearchPathW finds on PATH alone (not the
// program's folder, the working folder or the system folders first), the
// command line quoted by the rules the C runtime splits it with. Only the
// pipe's write end and the null device are inherited (a handle list), so a
// program started beside it on another thread does not keep this pipe open.
#include "platform/process.h"

#include "platform/process_output.h"
#include "platform/win32/win32.h"

#include <vector>

namespace platform {
namespace {

constexpr DWORD kSliceMs = 20;
constexpr DWORD kReapWaitMs = 1000;

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~OwnedHandle() { Close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void Close() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string SystemReason(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = "error " + std::to_string(code);
  if (text) {
    std::string utf8;
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
      utf8.resize(static_cast<std::size_t>(n - 1));
      WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
      while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
        utf8.pop_back();
      reason = utf8;
    }
    LocalFree(text);
  }
  return reason;
}

// One argument as the C runtime reads it back: quoted when empty or holding
// a blank or a quote; a quote escaped, and the backslashes before a quote
// (or before the closing one) doubled.
void AppendQuoted(const std::wstring& arg, std::wstring* line) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

// The full path of `name` (".exe" added when it has no extension) in a
// folder of PATH.
bool FindOnPath(const std::wstring& name, std::wstring* path) {
  const DWORD need = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (need == 0) return false;
  std::wstring dirs(need, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"PATH", dirs.data(), need);
  if (got == 0 || got >= need) return false;
  dirs.resize(got);
  wchar_t found[MAX_PATH * 4];
  const DWORD n = SearchPathW(dirs.c_str(), name.c_str(), L".exe", MAX_PATH * 4, found, nullptr);
  if (n == 0 || n >= MAX_PATH * 4) return false;
  *path = found;
  return true;
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         std::size_t outputLimit, std::uint32_t timeLimitMs,
                         const std::atomic<bool>* cancel) {
  ProgramResult result;
  if (program.empty() || program.find_first_of("/\\:") != std::string::npos) {
    result.error = "not a program name: " + program;
    return result;
  }
  std::wstring path;
  if (!FindOnPath(Wide(program), &path)) {
    result.error = program + " is not on PATH";
    return result;
  }
  result.found = true;

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  OwnedHandle readEnd, writeEnd;
  if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) {
    result.error = "pipe: " + SystemReason(GetLastError());
    return result;
  }
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  OwnedHandle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr));

  std::wstring line;
  AppendQuoted(Wide(program), &line);
  for (const std::string& a : args) {
    line += L' ';
    AppendQuoted(Wide(a), &line);
  }

  HANDLE inherited[2] = {writeEnd.get(), null.get()};
  const DWORD handleCount = null.get() ? 2 : 1;
  SIZE_T listBytes = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
  std::vector<unsigned char> listMemory(listBytes);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
  const bool haveList = InitializeProcThreadAttributeList(list, 1, 0, &listBytes) &&
                        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  handleCount * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = haveList ? sizeof si : sizeof si.StartupInfo;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null.get();
  si.StartupInfo.hStdOutput = writeEnd.get();
  si.StartupInfo.hStdError = null.get();
  si.lpAttributeList = haveList ? list : nullptr;
  PROCESS_INFORMATION pi = {};
  const BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr,
                                 nullptr, &si.StartupInfo, &pi);
  const DWORD startError = GetLastError();
  if (haveList) DeleteProcThreadAttributeList(list);
  writeEnd.Close();
  null.Close();
  if (!ok) {
    result.error = program + ": " + SystemReason(startError);
    return result;
  }
  result.started = true;
  OwnedHandle process(pi.hProcess);
  ::CloseHandle(pi.hThread);

  // An anonymous pipe has no overlapped reads: what is in it is looked at,
  // and the wait between looks is on the process.
  ProgramOutput output(&result, outputLimit, timeLimitMs, cancel);
  char buffer[65536];
  bool ended = false;
  bool kill = false;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // every writer gone
    if (available > 0) {
      DWORD n = 0;
      if (!ReadFile(readEnd.get(), buffer, available < sizeof buffer ? available : sizeof buffer, &n, nullptr))
        break;
      output.Take(buffer, n);
      continue;
    }
    // Ended, and nothing more in the pipe: what it wrote is all in.
    if (ended) break;
    const DWORD wait = output.NextWaitMs(kSliceMs);
    if (wait == 0) {
      kill = true;
      break;
    }
    ended = WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0;
  }
  if (!kill && !ended) {
    ended = WaitForSingleObject(process.get(), output.LeftMs()) == WAIT_OBJECT_0;
    kill = !ended;
  }
  if (kill) {
    result.timedOut = true;
    TerminateProcess(process.get(), 255);
    WaitForSingleObject(process.get(), kReapWaitMs);
    return result;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) {
    result.exited = true;
    result.exitStatus = static_cast<int>(code);
  }
  return result;
}

}  // namespace platform
