#include "platform/volume.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/posix/sysfs_block.h"
#include "platform/posix/volume_reads.h"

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
    // EINTR is not retried here: a stop interrupts the reader on purpose.
    const ssize_t n = ::read(fd_, buffer, length);
    interrupted_ = n < 0 && errno == EINTR;
    if (n < 0) return false;
    *done = static_cast<std::uint32_t>(n);
    return true;
  }
  bool LastReadInterrupted() const override { return interrupted_; }
  std::unique_ptr<VolumeReads> OpenReads(std::int32_t depth, Handle wake) override {
    return OpenUringReads(fd_, depth, wake);
  }

 private:
  int fd_;
  bool interrupted_ = false;
};

// A path as the system takes it; only ASCII is expected.
bool NarrowPath(const std::wstring& wide, std::string* path) {
  path->clear();
  for (wchar_t c : wide) {
    if (c <= 0 || c >= 0x80) return false;
    path->push_back(static_cast<char>(c));
  }
  return !path->empty();
}

// Null, with the system's words for `error` in `*reason` where one is wanted.
std::unique_ptr<Volume> Refused(int error, std::wstring* reason) {
  if (reason) {
    char buffer[128];
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    reason->clear();
    for (const char* c = text; *c; ++c) reason->push_back(static_cast<unsigned char>(*c));
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Volume> OpenVolume(const std::wstring& drive, std::wstring* reason) {
  // Only an item of the drive list: a block device the kernel lists, by its
  // name under /dev, so no text reaches another file.
  std::string entry;
  if (!SysfsEntryOf(kSysClassBlock, drive, &entry)) return Refused(ENODEV, reason);
  return OpenVolumeAt(std::wstring(L"/dev/") + drive, reason);
}

std::unique_ptr<Volume> OpenVolumeAt(const std::wstring& wide, std::wstring* reason) {
  std::string path;
  if (!NarrowPath(wide, &path)) return Refused(ENOENT, reason);
  // The node may have been swapped for something else since it was listed:
  // open without waiting (a FIFO would block until a writer comes) and without
  // taking a terminal, look at what was opened, and only then make the
  // descriptor blocking for the synchronous reads.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Refused(errno, reason);
  struct stat st;
  const bool block = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
  const int flags = block ? ::fcntl(fd, F_GETFL) : -1;
  if (!block || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = block ? errno : ENOTBLK;
    ::close(fd);
    return Refused(error, reason);
  }
  auto* volume = new (std::nothrow) BlockDeviceVolume(fd);
  if (!volume) {
    ::close(fd);
    return Refused(ENOMEM, reason);
  }
  return std::unique_ptr<Volume>(volume);
}

}  // namespace platform
