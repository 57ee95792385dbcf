/*
 * Appends to a file or terminal that stays open, and replaces whole files by renaming a temporary
 * file over the target. AppendFile keeps its path and link choice past a close, so Reopen goes
 * through the same checks as Open. ReplacementFile runs in order: Create, WriteSynced,
 * RenameOverTarget; its m_path is non-empty only while the temporary file is its to remove.
 * Failures return false or a short byte count, with a message where the caller passed an error
 * pointer.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string Reason(const char* what, const std::string& path, int code) {
  return std::string(what) + " " + path + ": " + std::strerror(code);
}

// Writes until all is written or a write fails; the bytes written, with the
// failure's errno in `*code`.
std::size_t WriteAll(int fd, const void* data, std::size_t bytes, int* code) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(fd, p + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *code = errno;
      return done;
    }
    // A zero return sets no errno and could keep the loop spinning, so it is reported as EIO.
    if (n == 0) {
      *code = EIO;
      return done;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Gives "." for "a.txt", "/" for "/a.txt" and "/x" for "/x/a.txt"; without the root case, "/a.txt"
// would give an empty string.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// "PATH is a FIFO, not a regular file" and the like.
std::string Refusal(const std::string& path, mode_t mode, const char* wanted) {
  return path + " is " + KindOf(mode) + ", not " + wanted;
}

// Random letters for a name of one's own. Their quality guards nothing (the
// exclusive create does), it only makes a taken name unlikely.
std::string RandomLetters(int count) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[16] = {};
  // GRND_NONBLOCK fails rather than waits for the kernel's entropy early after boot; a failed or
  // short read is then stirred with clock and process id.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                        (static_cast<std::uint64_t>(::getpid()) << 48);
    for (unsigned char& b : bytes) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      b ^= static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string text;
  // At most 16 letters come out, one per random byte. The modulus is 62, leaving out the array's
  // closing NUL: byte 63 gives index 1, 'b'.
  for (int i = 0; i < count && i < static_cast<int>(sizeof bytes); ++i)
    text += kLetters[bytes[i] % (sizeof kLetters - 1)];
  return text;
}

// The longest part of the target's name kept in the new file's name, so
// that the name stays within NAME_MAX.
constexpr std::size_t kNameKept = 200;
constexpr int kCreateTries = 100;

}  // namespace

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, std::string* error) {
  struct stat st = {};
  // Open follows a link, but records whether the path was one. Reopen then refuses a link that has
  // since taken the place of a plain file.
  m_pathIsLink = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  return OpenAt(path, true, error);
}

bool AppendFile::Reopen(std::string* error) { return OpenAt(m_path, m_pathIsLink, error); }

bool AppendFile::OpenAt(const std::string& path, bool followLink, std::string* error) {
  Close();
  // Set before the open can fail, so that messages still name the path and Reopen can try it
  // again.
  m_path = path;
  // Looked at first, so that a FIFO or a device other than a terminal is not
  // even opened; the descriptor is checked again below, since the path may
  // change in between.
  struct stat st = {};
  const auto look = [&] { return followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st); };
  // A missing path passes, as O_CREAT will make it. So does a character device: isatty on the open
  // descriptor tells a terminal from, say, /dev/null, which is refused there.
  if (look() == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    if (error) *error = Refusal(path, st.st_mode, "a regular file or a terminal");
    return false;
  }
  // O_NONBLOCK: a FIFO put there meanwhile fails at once (ENXIO) rather than
  // waiting for a reader.
  const int flags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), O_RDWR | flags, 0644);
  // Reading serves only to look at the last byte: without the right, write alone.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | flags, 0644);
  if (fd < 0) {
    const int code = errno;
    if (error) {
      if (look() == 0 && !S_ISREG(st.st_mode))
        *error = Refusal(path, st.st_mode, "a regular file or a terminal");
      else
        *error = Reason("cannot open", path, code);
    }
    return false;
  }
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool terminal = !regular && ::isatty(fd) == 1;
  if (!regular && !terminal) {
    if (error) *error = Refusal(path, st.st_mode, "a regular file or a terminal");
    ::close(fd);
    return false;
  }
  // O_NONBLOCK was wanted only for the open. Left on, a busy terminal could fail writes with
  // EAGAIN, which WriteAll takes as an error.
  const int now = ::fcntl(fd, F_GETFL);
  if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  char last = '\n';
  // With "a\nb" (3 bytes) the byte at offset 2 is 'b', so true; "a\n" and an empty file give
  // false. On a write-only descriptor pread fails, which also gives false.
  m_endsMidLine = regular && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
  m_handle = fd;
  m_terminal = terminal;
  return true;
}

std::size_t AppendFile::Write(const void* data, std::size_t bytes, std::string* error) {
  if (!IsOpen()) {
    if (error) *error = Reason("cannot write", m_path, EBADF);
    return 0;
  }
  int code = 0;
  const std::size_t done = WriteAll(static_cast<int>(m_handle), data, bytes, &code);
  if (done < bytes && error) *error = Reason("cannot write", m_path, code);
  return done;
}

bool AppendFile::Sync(std::string* error) {
  if (!IsOpen()) {
    if (error) *error = Reason("cannot sync", m_path, EBADF);
    return false;
  }
  if (m_terminal) return true;
  if (::fsync(static_cast<int>(m_handle)) == 0) return true;
  if (error) *error = Reason("cannot sync", m_path, errno);
  return false;
}

// True once the file's last name is gone, though the descriptor still works. A file merely renamed
// keeps its link count and gives false.
bool AppendFile::Removed() const {
  if (!IsOpen() || m_terminal) return false;
  struct stat st = {};
  return ::fstat(static_cast<int>(m_handle), &st) == 0 && st.st_nlink == 0;
}

void AppendFile::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(m_handle));
  m_handle = kNoHandle;
  m_terminal = false;
}

bool CheckReplaceable(const std::string& path, std::string* error) {
  if (path.empty() || path.back() == '/') {
    if (error) *error = path + " names a folder, not a file";
    return false;
  }
  struct stat st = {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    if (error) *error = Reason("cannot look at", path, errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  if (error) {
    *error = Refusal(path, st.st_mode, "a regular file");
    if (S_ISLNK(st.st_mode)) *error += " (the link would be replaced, not what it points to)";
  }
  return false;
}

ReplacementFile::~ReplacementFile() {
  CloseHandleOnly();
  if (!m_path.empty()) ::unlink(m_path.c_str());
}

void ReplacementFile::CloseHandleOnly() {
  if (m_handle == kNoHandle) return;
  ::close(static_cast<int>(m_handle));
  m_handle = kNoHandle;
}

bool ReplacementFile::Create(const std::string& target, std::string* error) {
  // The same folder keeps both names on one file system, which rename requires. "/x/log" gives
  // "/x/.log.tmp-" and ten letters; the longest name is 1 + 200 + 5 + 10 = 216 bytes, under the
  // 255 of NAME_MAX.
  const std::string prefix = FolderOf(target) + "/." + NameOf(target).substr(0, kNameKept) + ".tmp-";
  for (int i = 0; i < kCreateTries; ++i) {
    if (CreateAt(target, prefix + RandomLetters(10), error)) return true;
    // Only a taken name is worth another try with new letters; this relies on CreateAt leaving
    // open's errno in place.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReplacementFile::CreateAt(const std::string& target, const std::string& path, std::string* error) {
  CloseHandleOnly();
  if (!m_path.empty()) ::unlink(m_path.c_str());
  m_path.clear();
  m_target = target;
  // O_EXCL with O_CREAT fails on anything at the name, a link included;
  // O_NOFOLLOW says so once more.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    const int code = errno;
    if (error) *error = Reason("cannot create a file beside", target, code);
    // Building the message may change errno, and Create decides by it whether to try again.
    errno = code;
    return false;
  }
  m_handle = fd;
  m_path = path;
  return true;
}

bool ReplacementFile::WriteSynced(const std::string& contents, std::string* error) {
  if (m_handle == kNoHandle) {
    if (error) *error = Reason("cannot write", m_target, EBADF);
    return false;
  }
  const int fd = static_cast<int>(m_handle);
  int code = 0;
  bool ok = WriteAll(fd, contents.data(), contents.size(), &code) == contents.size();
  if (!ok && error) *error = Reason("cannot write", m_target, code);
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on a partly written file.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    if (error) *error = Reason("cannot sync", m_target, errno);
  }
  // Given up before the close, since the descriptor must not be closed a second time even when
  // close reports an error.
  m_handle = kNoHandle;
  // Some file systems report a failed write only at close. An earlier error keeps its own message.
  if (::close(fd) != 0 && ok) {
    ok = false;
    if (error) *error = Reason("cannot write", m_target, errno);
  }
  return ok;
}

bool ReplacementFile::RenameOverTarget(std::string* error) {
  CloseHandleOnly();
  if (m_path.empty()) {
    if (error) *error = Reason("cannot rename over", m_target, ENOENT);
    return false;
  }
  if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
    if (error) *error = Reason("cannot rename over", m_target, errno);
    return false;
  }
  // The temporary name is gone; clearing it keeps the destructor from unlinking whatever may since
  // have been made there.
  m_path.clear();
  // The new name is durable only once the folder's entry is on the disk.
  const int dir = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace platform
