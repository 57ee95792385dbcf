// A disk slot reading a real block device (Linux, as root): a read-only,
// direct-I/O loop device over a small file, picked in the drive list as the
// user would. The device goes when its descriptor closes (auto-clear).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "panels_fixture.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"

namespace {

TEST_F(PanelTest, DiskRunOnALoopDeviceShowsStatusAndSpeed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach loop devices";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
  TempDir dir;
  LoopDevice loop;
  std::string why;
  ASSERT_TRUE(loop.AttachNewFile(dir.File("disk.img"), 32LL * 1048576, &why)) << why;
  facts.drives = {L"aaa-not-a-disk", loop.drive()};
  facts.fixed = {loop.drive()};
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
