#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string Reason(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, std::string* error) {
  Close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = Reason("cannot open", path);
    return false;
  }
  m_handle = fd;
  return true;
}

bool AppendFile::Write(const void* data, std::size_t bytes) {
  if (!IsOpen()) return false;
  return WriteAll(static_cast<int>(m_handle), data, bytes);
}

bool AppendFile::Sync() {
  if (!IsOpen()) return false;
  return ::fsync(static_cast<int>(m_handle)) == 0;
}

void AppendFile::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(m_handle));
  m_handle = kNoHandle;
}

bool WriteFileSynced(const std::string& path, const std::string& contents, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = Reason("cannot create", path);
    return false;
  }
  bool ok = WriteAll(fd, contents.data(), contents.size());
  if (!ok && error) *error = Reason("cannot write", path);
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    if (error) *error = Reason("cannot sync", path);
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    if (error) *error = Reason("cannot close", path);
  }
  return ok;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (error) *error = Reason("cannot rename over", to);
    return false;
  }
  // The new name is durable only once the folder's entry is on the disk.
  const int dir = ::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace platform
