// The drive list and the fixed drives the dialog preselects, and the texts the
// volume service refuses to open.
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/volume.h"

namespace {

TEST(DrivesTest, ListIsSortedAndUnique) {
  std::vector<std::wstring> drives = platform::ListDrives();
  ASSERT_FALSE(drives.empty());
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
  EXPECT_EQ(std::set<std::wstring>(drives.begin(), drives.end()).size(), drives.size());
}

TEST(DrivesTest, TextsOutsideTheListAreNeitherFixedNorOpened) {
  for (const wchar_t* text : {L"", L"..", L"../vda", L"vda/../vda", L"/dev/vda", L"C:\\", L"c:"}) {
    EXPECT_FALSE(platform::IsFixedDrive(text)) << "text #" << std::wstring(text).size();
  }
#ifndef _WIN32
  for (const wchar_t* text : {L"", L"..", L"../vda", L"vda/../vda", L"/dev/vda", L"../../dev/vda",
                              L"null", L"zero", L"no-such-block-device0"}) {
    EXPECT_EQ(platform::OpenVolume(text), nullptr) << "opened a non-block-device text";
  }
#endif
}

#ifdef _WIN32
TEST(DrivesTest, WindowsOffersTheTwentySixLetters) {
  std::vector<std::wstring> drives = platform::ListDrives();
  ASSERT_EQ(drives.size(), 26u);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(drives[i], std::wstring({wchar_t(L'A' + i), L':'}));
  // Every Windows system, and Wine, has its system drive as a fixed disk.
  EXPECT_TRUE(platform::IsFixedDrive(L"C:"));
}
#else
bool Has(const std::vector<std::wstring>& v, const std::wstring& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(DrivesTest, LinuxOffersEveryBlockDeviceAndPreselectsOnlyWholeFixedDisks) {
  std::vector<std::wstring> drives = platform::ListDrives();
  for (const std::wstring& d : drives) {
    const bool virtualOrOptical = d.rfind(L"loop", 0) == 0 || d.rfind(L"ram", 0) == 0 ||
                                  d.rfind(L"zram", 0) == 0 || d.rfind(L"sr", 0) == 0;
    if (virtualOrOptical) {
      EXPECT_FALSE(platform::IsFixedDrive(d));
    }
  }
  if (Has(drives, L"loop0")) {
    EXPECT_FALSE(platform::IsFixedDrive(L"loop0"));
  }
  if (Has(drives, L"zram0")) {
    EXPECT_FALSE(platform::IsFixedDrive(L"zram0"));
  }
  // This machine's kind: a virtio root disk, not removable.
  if (Has(drives, L"vda")) {
    EXPECT_TRUE(platform::IsFixedDrive(L"vda"));
  }
  if (Has(drives, L"vda1")) {
    EXPECT_FALSE(platform::IsFixedDrive(L"vda1"));  // a partition
  }
}
#endif

}  // namespace
