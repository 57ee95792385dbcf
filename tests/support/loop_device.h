// A loop device over a file for Linux tests, as root.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

// A read-only loop device with direct I/O over a file. Auto-clear detaches it
// when its last descriptor closes: ours, when this object goes (or the
// process dies).
class LoopDevice {
 public:
  LoopDevice() = default;
  ~LoopDevice() { Detach(); }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  // Closes our descriptor, so auto-clear detaches the device once nothing
  // else holds it open.
  void Detach() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // `sectorBytes`: the device's logical sector size (0: the default, 512).
  bool Attach(const std::string& file, std::string* why, std::uint32_t sectorBytes = 0) {
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      *why = std::string("/dev/loop-control: ") + std::strerror(errno);
      return false;
    }
    int backing = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (backing < 0) {
      *why = file + ": " + std::strerror(errno);
      ::close(control);
      return false;
    }
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
      int n = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) {
        *why = std::string("LOOP_CTL_GET_FREE: ") + std::strerror(errno);
        break;
      }
      std::string name = "loop" + std::to_string(n);
      int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        *why = "/dev/" + name + ": " + std::strerror(errno);
        break;
      }
      loop_config config;
      std::memset(&config, 0, sizeof config);
      config.fd = static_cast<__u32>(backing);
      config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR | LO_FLAGS_DIRECT_IO;
      config.block_size = sectorBytes;
      if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
        fd_ = fd;
        name_ = name;
        break;
      }
      *why = "LOOP_CONFIGURE on " + name + ": " + std::strerror(errno);
      ::close(fd);
      if (errno != EBUSY) break;  // taken by someone else meanwhile: try the next
    }
    ::close(backing);
    ::close(control);
    return fd_ >= 0;
  }
  // Makes `file` a file of `bytes` zero bytes, then attaches as Attach does.
  bool AttachNewFile(const std::string& file, std::int64_t bytes, std::string* why) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      *why = file + ": " + std::strerror(errno);
      return false;
    }
    const bool sized = ::ftruncate(fd, bytes) == 0;
    if (!sized) *why = "ftruncate " + file + ": " + std::strerror(errno);
    ::close(fd);
    return sized && Attach(file, why);
  }
  const std::string& name() const { return name_; }
  // The device's item as the drive list and the disk tester take it.
  std::wstring drive() const { return std::wstring(name_.begin(), name_.end()); }
  // Whether the device reads its file with direct I/O.
  bool DirectIo() const {
    int fd = ::open(("/sys/block/" + name_ + "/loop/dio").c_str(), O_RDONLY | O_CLOEXEC);
    char c = 0;
    if (fd >= 0) {
      if (::read(fd, &c, 1) != 1) c = 0;
      ::close(fd);
    }
    return c == '1';
  }

 private:
  int fd_ = -1;
  std::string name_;
};
