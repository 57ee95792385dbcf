// A tmpfs of a few pages for Linux tests, as root: a file system that fills
// up for real, so that writes fail with ENOSPC, and gets room again when a
// filler file is removed.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

class SmallTmpfs {
 public:
  SmallTmpfs() = default;
  ~SmallTmpfs() { Unmount(); }
  void Unmount() {
    if (!mounted_) return;
    Unfill();
    ::umount2(path_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  // Mounts a tmpfs of `bytes` on the folder `path` (made if missing).
  bool Mount(const std::string& path, long bytes, std::string* why) {
    ::mkdir(path.c_str(), 0755);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("quorlin-test", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      *why = "cannot mount a tmpfs on " + path + ": " + std::strerror(errno);
      return false;
    }
    path_ = path;
    mounted_ = true;
    return true;
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Takes all the room left with a filler file.
  bool Fill() {
    const int fd = ::open(File(".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char block[4096];
    std::memset(block, 'f', sizeof block);
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }
  // Gives the room back.
  void Unfill() { ::unlink(File(".filler").c_str()); }

 private:
  std::string path_;
  bool mounted_ = false;
};
