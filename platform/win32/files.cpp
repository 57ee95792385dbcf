/*
 * Appends to a file or console that stays open, and replaces a whole file through a temporary one
 * beside it. AppendFile remembers its path and whether that was a link, so that Reopen can open
 * the name again under the same rule. For a replacement the order is Create, WriteSynced, then
 * RenameOverTarget; until the rename succeeds the temporary file belongs to the ReplacementFile,
 * whose destructor deletes it. Paths and messages are UTF-8 and are converted at each system call,
 * and failures are returned as text built from the system's error code.
 */
#include "platform/files.h"

#include "platform/win32/win32.h"

namespace platform {
namespace {

// The first call only measures. The length is passed explicitly, so no terminator is counted and
// `w` holds exactly the converted text; a failed conversion gives an empty string.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Reason(const char* what, const std::string& path, DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = std::string(what) + " " + path + ": ";
  if (text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
    // The length -1 made the conversion include the terminating zero, which must go before the
    // line break that system messages end with can be trimmed.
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

// Call this directly after the failed system call, before anything else can change the last error.
std::string Reason(const char* what, const std::string& path) {
  return Reason(what, path, GetLastError());
}

// Writes until all is written or a write fails; the bytes written, with the
// failure's code in `*code`.
std::size_t WriteAll(HANDLE file, const void* data, std::size_t bytes, DWORD* code) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < bytes) {
    const std::size_t left = bytes - done;
    // WriteFile takes a 32-bit count, so a large buffer goes out in pieces of at most 1 GiB: 2.5
    // GiB becomes writes of 1, 1 and 0.5 GiB.
    const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!WriteFile(file, p + done, ask, &wrote, nullptr)) {
      *code = GetLastError();
      return done;
    }
    // A write that succeeds without taking a byte would keep this loop running forever, so it
    // counts as a failure.
    if (wrote == 0) {
      *code = ERROR_WRITE_FAULT;
      return done;
    }
    done += wrote;
  }
  return done;
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Keeps the separator, so that a name can be appended directly: "a\b.txt" gives "a\", "C:b.txt"
// gives "C:" and "b.txt" gives ".".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  if (slash == std::string::npos) {
    // "C:name" is in the current folder of drive C:.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string(".");
  }
  return path.substr(0, slash + 1);
}

// The counterpart of FolderOf: "a\b.txt" and "C:b.txt" both give "b.txt". The result is empty for
// a path that ends in a separator or is just "C:".
std::string NameOf(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  if (slash != std::string::npos) return path.substr(slash + 1);
  return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
}

// The device namespace ("\\.\pipe\x", "\\.\C:") names no file.
bool IsDevicePath(const std::string& path) {
  return path.size() >= 4 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
         path[2] == '.' && (path[3] == '\\' || path[3] == '/');
}

const char* KindOfType(DWORD type) {
  if (type == FILE_TYPE_PIPE) return "a pipe";
  if (type == FILE_TYPE_CHAR) return "a character device";
  return "not a regular file";
}

std::string RandomLetters(int count, int attempt) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  // `attempt` is part of the seed, so two tries that read the same counter value still start from
  // different states.
  std::uint64_t mix = static_cast<std::uint64_t>(counter.QuadPart) ^
                      (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
                      (static_cast<std::uint64_t>(attempt) << 32) ^ GetTickCount64();
  std::string text;
  for (int i = 0; i < count; ++i) {
    // A 64-bit mixing step, so that neighbouring counters give unlike names.
    mix += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = mix;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The size of the array includes its terminating zero, hence the -1: the index runs over the
    // 62 letters and digits.
    text += kLetters[z % (sizeof kLetters - 1)];
  }
  return text;
}

// Bytes of the target's name kept in the temporary name. With the leading dot, ".tmp-" and ten
// random letters that makes at most 1 + 200 + 5 + 10 = 216, below the usual limit of 255 for one
// path component.
constexpr std::size_t kNameKept = 200;
constexpr int kCreateTries = 100;

}  // namespace

AppendFile::~AppendFile() { Close(); }

// A link given by the caller is followed. Whether the path was one is recorded before opening,
// because Reopen depends on it.
bool AppendFile::Open(const std::string& path, std::string* error) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  m_pathIsLink = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return OpenAt(path, true, error);
}

// Follows a link only if the path was one at Open. A link that has since taken the place of a
// plain file is refused.
bool AppendFile::Reopen(std::string* error) { return OpenAt(m_path, m_pathIsLink, error); }

bool AppendFile::OpenAt(const std::string& path, bool followLink, std::string* error) {
  Close();
  // Stored before any check, so a failed open leaves the object closed but still able to Reopen
  // the same path.
  m_path = path;
  if (IsDevicePath(path)) {
    if (error) *error = path + " is a device, not a regular file or a terminal";
    return false;
  }
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
  // A pipe's name opens at once or fails; it is never waited on.
  const auto open = [&](DWORD access) {
    // OPEN_ALWAYS creates a missing file. Sharing delete access lets others rename or delete the
    // file while it is open here, which Removed can then detect. Without `followLink` the link
    // itself is opened, so that it can be recognised and refused below.
    return CreateFileW(Wide(path).c_str(), access | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  };
  HANDLE file = open(FILE_READ_DATA);
  // Reading serves only to look at the last byte: without the right, write alone.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) file = open(0);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved first, because the attribute query below may overwrite the last error.
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (error) {
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        *error = path + " is a folder, not a regular file or a terminal";
      else
        *error = Reason("cannot open", path, code);
    }
    return false;
  }
  const DWORD type = GetFileType(file);
  DWORD mode = 0;
  const bool terminal = type == FILE_TYPE_CHAR && GetConsoleMode(file, &mode);
  if (type != FILE_TYPE_DISK && !terminal) {
    if (error) *error = path + " is " + KindOfType(type) + ", not a regular file or a terminal";
    CloseHandle(file);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!followLink && type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (error) *error = path + " is a symbolic link, not a regular file or a terminal";
    CloseHandle(file);
    return false;
  }
  m_endsMidLine = false;
  LARGE_INTEGER size = {};
  if (type == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    // The OVERLAPPED only carries the read offset, split into two 32-bit halves: a file of 5 bytes
    // is read at offset 4. If the read fails, as on a handle opened without read access, the file
    // counts as ending in a full line.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(size.QuadPart - 1);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD read = 0;
    m_endsMidLine = ReadFile(file, &last, 1, &read, &at) && read == 1 && last != '\n';
  }
  // Set only after every check has passed, so an open object holds either a disk file or a
  // console.
  m_handle = reinterpret_cast<std::intptr_t>(file);
  m_terminal = terminal;
  return true;
}

// Returns the bytes that were written, which may be more than none even on failure; `error` is set
// only when the count falls short.
std::size_t AppendFile::Write(const void* data, std::size_t bytes, std::string* error) {
  if (!IsOpen()) {
    if (error) *error = Reason("cannot write", m_path, ERROR_INVALID_HANDLE);
    return 0;
  }
  DWORD code = 0;
  const std::size_t done = WriteAll(AsHandle(m_handle), data, bytes, &code);
  if (done < bytes && error) *error = Reason("cannot write", m_path, code);
  return done;
}

bool AppendFile::Sync(std::string* error) {
  if (!IsOpen()) {
    if (error) *error = Reason("cannot sync", m_path, ERROR_INVALID_HANDLE);
    return false;
  }
  // A console has nothing to flush to a disk.
  if (m_terminal) return true;
  if (FlushFileBuffers(AsHandle(m_handle))) return true;
  if (error) *error = Reason("cannot sync", m_path);
  return false;
}

// Asks the open handle rather than the path, so a file that was merely renamed does not count as
// removed. A failed query reads as not removed.
bool AppendFile::Removed() const {
  if (!IsOpen() || m_terminal) return false;
  FILE_STANDARD_INFO info = {};
  if (!GetFileInformationByHandleEx(AsHandle(m_handle), FileStandardInfo, &info, sizeof info))
    return false;
  return info.DeletePending || info.NumberOfLinks == 0;
}

// May be called repeatedly. The path and the link flag are kept for Reopen.
void AppendFile::Close() {
  if (!IsOpen()) return;
  CloseHandle(AsHandle(m_handle));
  m_handle = kNoHandle;
  m_terminal = false;
}

bool CheckReplaceable(const std::string& path, std::string* error) {
  if (path.empty() || path.back() == '/' || path.back() == '\\' || NameOf(path).empty()) {
    if (error) *error = path + " names a folder, not a file";
    return false;
  }
  if (IsDevicePath(path)) {
    if (error) *error = path + " is a device, not a regular file";
    return false;
  }
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    // Nothing there means nothing to protect. A missing folder passes here too; creating the
    // temporary file in it fails later.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    if (error) *error = Reason("cannot look at", path, code);
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (error) *error = path + " is a folder, not a regular file";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (error)
      *error = path + " is a symbolic link, not a regular file (the link would be replaced, not what it points to)";
    return false;
  }
  // A name the system takes for a device (NUL, CON, COM1) has attributes
  // too: only its handle's type tells.
  HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    if (type != FILE_TYPE_DISK) {
      if (error) *error = path + " is " + KindOfType(type) + ", not a regular file";
      return false;
    }
  }
  return true;
}

// The handle goes first: it was opened without sharing delete access, so the file could not be
// deleted while it is open. An empty `m_path` means there is no temporary file to remove.
ReplacementFile::~ReplacementFile() {
  CloseHandleOnly();
  if (!m_path.empty()) DeleteFileW(Wide(m_path).c_str());
}

void ReplacementFile::CloseHandleOnly() {
  if (m_handle == kNoHandle) return;
  CloseHandle(AsHandle(m_handle));
  m_handle = kNoHandle;
}

bool ReplacementFile::Create(const std::string& target, std::string* error) {
  std::string folder = FolderOf(target);
  // "C:" gets no separator, as "C:\" would mean the drive's root instead of its current folder. So
  // "C:log" leads to "C:.log.tmp-..." and "log" to ".\.log.tmp-...".
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\' && folder.back() != ':')
    folder += '\\';
  const std::string prefix = folder + "." + NameOf(target).substr(0, kNameKept) + ".tmp-";
  for (int i = 0; i < kCreateTries; ++i) {
    if (CreateAt(target, prefix + RandomLetters(10, i), error)) return true;
    // Only a name already taken is worth another random name; any other error would recur. This
    // relies on CreateAt leaving its error code as the last error.
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool ReplacementFile::CreateAt(const std::string& target, const std::string& path, std::string* error) {
  // A temporary file left from an earlier call is discarded first, so the object owns at most one.
  CloseHandleOnly();
  if (!m_path.empty()) DeleteFileW(Wide(m_path).c_str());
  m_path.clear();
  m_target = target;
  // CREATE_NEW fails on anything at the name, a link included; the
  // reparse-point flag keeps a link from being followed all the same.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (error) *error = Reason("cannot create a file beside", target, code);
    // Building the message makes system calls of its own, so the code is put back for Create to
    // read.
    SetLastError(code);
    return false;
  }
  m_handle = reinterpret_cast<std::intptr_t>(file);
  m_path = path;
  return true;
}

// Works once per created file, since the handle is closed on success and failure alike. The file
// itself stays, for the rename or the destructor.
bool ReplacementFile::WriteSynced(const std::string& contents, std::string* error) {
  if (m_handle == kNoHandle) {
    if (error) *error = Reason("cannot write", m_target, ERROR_INVALID_HANDLE);
    return false;
  }
  HANDLE file = AsHandle(m_handle);
  DWORD code = 0;
  bool ok = WriteAll(file, contents.data(), contents.size(), &code) == contents.size();
  if (!ok && error) *error = Reason("cannot write", m_target, code);
  // Flushed before the rename, so that the target's name does not come to stand for contents not
  // yet on disk.
  if (ok && !FlushFileBuffers(file)) {
    ok = false;
    if (error) *error = Reason("cannot sync", m_target);
  }
  CloseHandleOnly();
  return ok;
}

// Call it only after WriteSynced has returned true, as the contents are not checked here. After a
// failure the temporary file is still owned, so the rename can be tried again.
bool ReplacementFile::RenameOverTarget(std::string* error) {
  CloseHandleOnly();
  if (m_path.empty()) {
    if (error) *error = Reason("cannot rename over", m_target, ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (!MoveFileExW(Wide(m_path).c_str(), Wide(m_target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (error) *error = Reason("cannot rename over", m_target);
    return false;
  }
  // The temporary name no longer belongs to this object, so the destructor must not delete
  // whatever may appear there later.
  m_path.clear();
  return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }

}  // namespace platform
