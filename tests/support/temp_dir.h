// A fresh directory under /tmp for Linux tests, removed with everything in it
// (without crossing into a file system mounted inside).
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/quorlin-test-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) ::nftw(path_.c_str(), &RemoveOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside; nothing is made.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Makes the directory `name` inside (and its parents) and returns its path.
  std::string Dir(const std::string& name) const {
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      ::mkdir(File(name.substr(0, slash)).c_str(), 0700);
    ::mkdir(File(name).c_str(), 0700);
    return File(name);
  }
  // Writes `text` to the file `name` inside, making its directories.
  bool Write(const std::string& name, const std::string& text) const {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) Dir(name.substr(0, slash));
    int fd = ::open(File(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  }

 private:
  static int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
  }

  std::string path_;
};
