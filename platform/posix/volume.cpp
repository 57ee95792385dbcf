#include "platform/volume.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

namespace platform {
namespace {

class BlockDeviceVolume final : public Volume {
 public:
  explicit BlockDeviceVolume(int fd) : fd_(fd) {}
  ~BlockDeviceVolume() override { ::close(fd_); }

  bool QueryLength(std::int64_t* bytes) override {
    std::uint64_t length = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &length) != 0) return false;
    *bytes = static_cast<std::int64_t>(length);
    return true;
  }
  bool QuerySectorSize(std::int32_t* bytes) override {
    int size = 0;
    if (::ioctl(fd_, BLKSSZGET, &size) != 0) return false;
    *bytes = size;
    return true;
  }
  bool AllowExtendedAccess() override { return true; }  // a block device has no end but its own
  bool Seek(std::int64_t offset) override {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
  }
  bool Read(void* buffer, std::uint32_t length, std::uint32_t* done) override {
    *done = 0;
    ssize_t n;
    do {
      n = ::read(fd_, buffer, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    *done = static_cast<std::uint32_t>(n);
    return true;
  }

 private:
  int fd_;
};

// The drive text as a name in /dev: ASCII, no path separator, no "..".
bool DevicePath(const std::wstring& drive, std::string* path) {
  if (drive.empty() || drive.find(L"..") != std::wstring::npos) return false;
  std::string name;
  for (wchar_t c : drive) {
    if (c <= 0x20 || c >= 0x7F || c == L'/') return false;
    name.push_back(static_cast<char>(c));
  }
  *path = "/dev/" + name;
  return true;
}

}  // namespace

std::unique_ptr<Volume> OpenVolume(const std::wstring& drive) {
  std::string path;
  if (!DevicePath(drive, &path)) return nullptr;
  // Checked before opening, so that no FIFO or terminal is ever opened, and
  // again on the descriptor, in case the node changed in between.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return nullptr;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  auto* volume = new (std::nothrow) BlockDeviceVolume(fd);
  if (!volume) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Volume>(volume);
}

}  // namespace platform
