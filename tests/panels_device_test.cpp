// A disk slot reading a real block device (Linux, as root): a read-only,
// direct-I/O loop device over a small file, picked in the drive list as the
// user would. The device goes when its descriptor closes (auto-clear).
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "panels_fixture.h"

namespace {

class LoopFile {
 public:
  ~LoopFile() {
    if (loop_ >= 0) ::close(loop_);
    if (!file_.empty()) ::unlink(file_.c_str());
  }
  // A file of `bytes` bytes under a loop device; false with the reason.
  bool Attach(std::int64_t bytes, std::string* why) {
    char path[] = "/tmp/quorlin-panels-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return Fail("mkstemp", why);
    file_ = path;
    const bool sized = ::ftruncate(fd, bytes) == 0;
    ::close(fd);
    if (!sized) return Fail("ftruncate", why);
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return Fail("/dev/loop-control", why);
    int backing = ::open(path, O_RDONLY | O_CLOEXEC);
    for (int attempt = 0; attempt < 8 && loop_ < 0 && backing >= 0; ++attempt) {
      const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) break;
      const std::string name = "loop" + std::to_string(n);
      int dev = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (dev < 0) break;
      loop_config config;
      std::memset(&config, 0, sizeof config);
      config.fd = static_cast<__u32>(backing);
      config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR | LO_FLAGS_DIRECT_IO;
      if (::ioctl(dev, LOOP_CONFIGURE, &config) == 0) {
        loop_ = dev;
        name_ = name;
      } else {
        *why = "LOOP_CONFIGURE: " + std::string(std::strerror(errno));
        ::close(dev);
      }
    }
    if (backing >= 0) ::close(backing);
    ::close(control);
    if (loop_ < 0 && why->empty()) *why = "no free loop device";
    return loop_ >= 0;
  }
  std::wstring name() const { return std::wstring(name_.begin(), name_.end()); }

 private:
  bool Fail(const char* what, std::string* why) {
    *why = std::string(what) + ": " + std::strerror(errno);
    return false;
  }
  std::string file_;
  std::string name_;
  int loop_ = -1;
};

TEST_F(PanelTest, DiskRunOnALoopDeviceShowsStatusAndSpeed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach loop devices";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
  LoopFile loop;
  std::string why;
  ASSERT_TRUE(loop.Attach(32LL * 1048576, &why)) << why;
  facts.drives = {L"aaa-not-a-disk", loop.name()};
  facts.fixed = {loop.name()};
  OPEN_DIALOG_OR_SKIP();
  ASSERT_EQ(Selection(IDC_DISK1_DRIVE), 1);

  Click(IDC_DISK1_START);
  ASSERT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_EQ(Lamp(IDC_DISK1_LAMP), kIndicatorActive);
  ASSERT_TRUE(PumpUntil([&] { return !Text(IDC_DISK1_SPEED).IsEmpty(); }));
  ASSERT_TRUE(PumpUntil([&] { return Text(IDC_DISK1_STATUS) != CString(L"0.00 GB Read / 0 Errors"); }));
  const std::wstring status = Text(IDC_DISK1_STATUS).str();
  EXPECT_NE(status.find(L" GB Read / 0 Errors"), std::wstring::npos) << Utf8(IDC_DISK1_STATUS);
  const std::wstring speed = Text(IDC_DISK1_SPEED).str();
  EXPECT_GT(std::wcstod(speed.c_str(), nullptr), 0.0) << Utf8(IDC_DISK1_SPEED);
  EXPECT_EQ(speed.substr(speed.size() - 5), L" MB/s");

  Click(IDC_DISK1_START);
  EXPECT_EQ(Lamp(IDC_DISK1_LAMP), kIndicatorOff);
  EXPECT_TRUE(Enabled(IDC_DISK1_DRIVE));
  EXPECT_EQ(Text(IDC_DISK1_START), CString(L"Start"));
  const CString lastStatus = Text(IDC_DISK1_STATUS), lastSpeed = Text(IDC_DISK1_SPEED);
  afx_test::Pump(600);
  EXPECT_EQ(Text(IDC_DISK1_STATUS), lastStatus);
  EXPECT_EQ(Text(IDC_DISK1_SPEED), lastSpeed);
}

}  // namespace
