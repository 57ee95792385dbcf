// Files that must outlast the process and the machine: a log appended to and
// synced to the disk, and a file replaced whole so that a reader never sees
// half of it. Paths are UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A file opened for appending, closed by the destructor. Every Write goes
// straight to the system (nothing is buffered in the process), so a process
// that dies keeps what it wrote; Sync makes it survive the machine too.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path`, creating it if missing, for writing at its end. False, with
  // the system's reason in `error`, when it cannot.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return m_handle != kNoHandle; }
  // Appends `bytes` bytes of `data`. False when not all of them were written.
  bool Write(const void* data, std::size_t bytes);
  // Returns once everything written so far is on the disk (fsync /
  // FlushFileBuffers). False on failure.
  bool Sync();
  void Close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t m_handle = kNoHandle;  // a file descriptor or a HANDLE
};

// Creates or truncates `path`, writes all of `contents`, syncs it to the disk
// and closes it. False, with the reason in `error`, on any failure.
bool WriteFileSynced(const std::string& path, const std::string& contents, std::string* error);

// Renames `from` over `to` in one step (an existing `to` is replaced; a reader
// opens either the old or the new file) and makes the rename itself durable.
// Both must be in the same folder. False, with the reason in `error`.
bool RenameOver(const std::string& from, const std::string& to, std::string* error);

// Removes the file at `path`. False when it could not (missing included).
bool RemoveFile(const std::string& path);

}  // namespace platform
