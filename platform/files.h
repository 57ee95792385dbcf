// Files that must outlast the process and the machine: a log appended to and
// synced to the disk, and a file replaced whole so that a reader never sees
// half of it. Paths are UTF-8. Nothing here waits on what sits at a path (a
// FIFO without a reader, a device), and a file replaced whole is never
// written through a link: as root, a link planted in the folder would
// otherwise aim the write at any file of the system.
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

  // Opens `path` for writing at its end, creating a regular file where there
  // is none. A link given as `path` is followed (the path is the caller's
  // own), but what it leads to must be a regular file or a terminal: a FIFO,
  // a device or a folder is refused at once, never waited on. False, with
  // the path and the reason in `error`, when it cannot.
  bool Open(const std::string& path, std::string* error);
  // Opens the path of the last Open anew, as Open does (after the file was
  // deleted), except that a link now at the path is followed only if the
  // path was a link at that Open: one planted in its place is refused.
  bool Reopen(std::string* error);
  bool IsOpen() const { return m_handle != kNoHandle; }
  bool IsTerminal() const { return m_terminal; }
  // Whether the file, as opened, ends in a line cut short (its last byte is
  // not a line feed), so that a new line would be glued to it.
  bool EndsMidLine() const { return m_endsMidLine; }
  // Appends `bytes` bytes of `data`; returns how many were written, all of
  // them unless it failed (then with the path and the reason in `error`).
  std::size_t Write(const void* data, std::size_t bytes, std::string* error);
  // Returns once everything written so far is on the disk (fsync /
  // FlushFileBuffers); a terminal has nothing to sync. False, with the
  // reason in `error`, on failure.
  bool Sync(std::string* error);
  // Whether the open file has lost its name since it was opened (deleted),
  // so that what is written to it no longer reaches anyone. A terminal
  // never has. One fstat / one query, cheap enough for once a second.
  bool Removed() const;
  void Close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t m_handle = kNoHandle;  // a file descriptor or a HANDLE
  bool OpenAt(const std::string& path, bool followLink, std::string* error);
  std::string m_path;
  bool m_terminal = false;
  bool m_pathIsLink = false;  // at the last Open
  bool m_endsMidLine = false;
};

// Whether ReplacementFile may replace what is at `path`: true when nothing
// is there or a regular file is. False, with the reason in `error`, for a
// folder, a link (a rename would replace the link, not what it points to), a
// FIFO, a device, or a path that cannot be looked at.
bool CheckReplaceable(const std::string& path, std::string* error);

// A new file beside a target, written whole and then renamed over the
// target in one step (a reader opens either the old or the new file). It
// is created under a name of its own, ".NAME.tmp-" and random letters,
// only where nothing is yet (never through a link, never an existing file:
// a name that is taken is passed over for another), so its name never ends
// as the target's does and a reader that picks files by their ending (a
// collector of "*.prom") skips it. The destructor removes it unless it was
// renamed over the target.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Makes the new file beside `target` (in its folder), mode 0644 less the
  // umask on POSIX. False, with the reason in `error`, when it cannot.
  bool Create(const std::string& target, std::string* error);
  // The same at exactly `path` (in the target's folder), for a name the
  // caller chose: false when anything, a link included, is there already.
  bool CreateAt(const std::string& target, const std::string& path, std::string* error);
  // The new file's own path.
  const std::string& path() const { return m_path; }
  // Writes all of `contents`, syncs it to the disk and closes it. False,
  // with the target's path and the reason in `error`, on any failure.
  bool WriteSynced(const std::string& contents, std::string* error);
  // Renames the written file over the target (whatever has the target's
  // name is replaced, never what a link there points to) and makes the
  // rename durable. False, with the reason in `error`.
  bool RenameOverTarget(std::string* error);

 private:
  void CloseHandleOnly();
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t m_handle = kNoHandle;
  std::string m_target;
  std::string m_path;  // empty until created; again once renamed or removed
};

// Removes the file at `path`. False when it could not (missing included).
bool RemoveFile(const std::string& path);

}  // namespace platform
