// The drive list and the fixed drives the dialog preselects, and the texts and
// nodes the volume service refuses to open. On Linux the list is also read
// from sysfs directories made by the test.
#include "platform/drives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/volume.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <functional>
#include <thread>

#include "platform/posix/sysfs_block.h"
#include "support/contained_child.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"
#endif

namespace {

// Items are compared as exact texts. Each platform then adds its own check: order on Windows, and
// a readable size for every item on Linux.
TEST(DrivesTest, ListIsUniqueAndEveryItemIsADriveOfOurs) {
  std::vector<std::wstring> drives = platform::ListDrives();
  ASSERT_FALSE(drives.empty());
  // The set drops repeated texts, so equal sizes show that no drive occurs twice.
  EXPECT_EQ(std::set<std::wstring>(drives.begin(), drives.end()).size(), drives.size());
#ifdef _WIN32
  // Plain text order suits drive letters. The Linux list is in natural order instead, where loop2
  // comes before loop10, so this check would not hold there.
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
#else
  // Each item is accepted by the calls that take one.
  for (const std::wstring& d : drives) {
    std::uint64_t bytes = 0;
    // The subtraction gives the index of the item. It needs d to be a reference into the vector,
    // because a copy would have an unrelated address.
    EXPECT_TRUE(platform::GetDriveSize(d, &bytes)) << "item #" << (&d - drives.data());
  }
#endif
}

TEST(DrivesTest, TextsOutsideTheListAreNeitherFixedNorOpened) {
  for (const wchar_t* text : {L"", L"..", L"../vda", L"vda/../vda", L"/dev/vda", L"C:\\", L"c:",
                              L"/vda", L"vda/", L"./vda", L"vda!"}) {
    // A wide text does not print on gtest's narrow stream, so the message gives its length
    // instead.
    EXPECT_FALSE(platform::IsFixedDrive(text)) << "text #" << std::wstring(text).size();
  }
#ifndef _WIN32
  // Some of these reach something real when put after /dev/: "null" and "zero" are character
  // devices, and "../../dev/vda" leads back to /dev/vda. The refusal therefore has to come from
  // the spelling or the kind of node, not just from a missing path.
  for (const wchar_t* text : {L"", L"..", L"../vda", L"vda/../vda", L"/dev/vda", L"../../dev/vda",
                              L"null", L"zero", L"no-such-block-device0", L"/vda", L"./vda",
                              L"../dev/vda", L"vda/", L".", L"disk/by-id"}) {
    EXPECT_EQ(platform::OpenVolume(text), nullptr) << "opened a non-block-device text";
    // The 7 is a marker: a failed call has to leave the caller's value as it was, and a size of 0
    // written on failure would show up here.
    std::uint64_t bytes = 7;
    EXPECT_FALSE(platform::GetDriveSize(text, &bytes));
    EXPECT_EQ(bytes, 7u);
  }
#endif
}

#ifdef _WIN32
TEST(DrivesTest, WindowsOffersTheTwentySixLetters) {
  std::vector<std::wstring> drives = platform::ListDrives();
  ASSERT_EQ(drives.size(), 26u);
  // The two characters are joined into one text, so i = 0 expects "A:" and i = 25 expects "Z:".
  // The letters come in this order whether or not a drive stands behind them.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(drives[i], std::wstring({wchar_t(L'A' + i), L':'}));
  // Every Windows system, and Wine, has its system drive as a fixed disk.
  EXPECT_TRUE(platform::IsFixedDrive(L"C:"));
}

// A volume that cannot be opened comes with the system's words, ready to
// follow a colon.
TEST(VolumeRefusal, GivesTheSystemsReason) {
  std::wstring reason;
  EXPECT_EQ(platform::OpenVolume(L"no-such-drive", &reason), nullptr);
  // This has to stop the test on failure, because back() below is undefined on an empty string.
  ASSERT_FALSE(reason.empty());
  // Windows ends its message texts with a full stop and a line break. Both have to be cut off for
  // the reason to fit inside a longer message.
  EXPECT_EQ(reason.find_first_of(L"\r\n"), std::wstring::npos);
  EXPECT_NE(reason.back(), L'.');
}
#else
bool Has(const std::vector<std::wstring>& v, const std::wstring& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// What is checked depends on the machine: each expectation applies just to devices found in its
// list, so the test also passes where there is no vda or zram0.
TEST(DrivesTest, LinuxOffersEveryBlockDeviceAndPreselectsOnlyWholeFixedDisks) {
  std::vector<std::wstring> drives = platform::ListDrives();
  for (const std::wstring& d : drives) {
    // rfind with position 0 tries a match at the start of the text and nowhere else, which makes
    // it a prefix test: "sr" matches "sr0" but not "vdsr".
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

// ---- The list over a sysfs directory of the test's making --------------------

// One attribute file of a fake /sys/class/block: entry/attribute and content.
struct SysfsFile {
  // The path is relative to the fake directory, and its first part is the device entry:
  // "loop3/loop/backing_file" belongs to the entry loop3.
  const char* path;
  const char* text;
};

struct ListCase {
  // The name also becomes the last part of the gtest name, so it has to be unique in the suite and
  // made of letters, digits or underscores.
  const char* name;
  std::vector<SysfsFile> files;
  // The order counts, because the whole vector is compared with the result.
  std::vector<std::wstring> expected;
};

// gtest finds this function through the namespace of ListCase and prints the case name on a
// failure. Without it the message would show the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

// No folder is made here, so Write has to create the parents of a path such as
// "loop3/loop/backing_file". The first failed write ends the loop and leaves the earlier files in
// place.
bool MakeSysfs(const TempDir& dir, const std::vector<SysfsFile>& files) {
  for (const SysfsFile& f : files)
    if (!dir.Write(f.path, f.text)) return false;
  return true;
}

// The fixture holds no state. Each case builds its own directory in the test body, so entries of
// one case cannot show up in the list of another.
class SysfsListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(SysfsListTest, ListsTheDevNamesOfBoundDevicesInNaturalOrder) {
  const ListCase& c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(MakeSysfs(dir, c.files));
  EXPECT_EQ(platform::ListDrivesIn(dir.path()), c.expected);
}

// The rules meet in these cases. A loop device needs loop/backing_file to be listed, and loop4
// shows that a size of 0 still drops it. Runs of digits compare as numbers, which puts nvme0n1p10
// after nvme0n1p2 and before nvme1n1. A "!" in an entry becomes "/", so "a!!b" would spell "a//b"
// and "!x" would spell "/x", and both are left out. In the last case sdc has no size file and sdd
// an unreadable one, and both stay.
INSTANTIATE_TEST_SUITE_P(
    Sysfs, SysfsListTest,
    ::testing::Values(
        ListCase{"UnboundLoopLeftOut",
                 {{"loop0/size", "0\n"}, {"loop1/size", "0\n"}, {"vda/size", "8\n"}},
                 {L"vda"}},
        ListCase{"BoundLoopKept",
                 {{"loop0/size", "0\n"},
                  {"loop3/size", "16\n"},
                  {"loop3/loop/backing_file", "/var/tmp/disk.img\n"}},
                 {L"loop3"}},
        ListCase{"LoopPartitionsOfABoundLoopKept",
                 {{"loop0/loop/backing_file", "/var/tmp/a.img\n"},
                  {"loop0p1/partition", "1\n"},
                  {"loop0p2/partition", "2\n"}},
                 {L"loop0", L"loop0p1", L"loop0p2"}},
        ListCase{"NaturalOrder",
                 {{"loop10/loop/backing_file", "/a\n"},
                  {"loop2/loop/backing_file", "/b\n"},
                  {"loop1/loop/backing_file", "/c\n"},
                  {"sdb/size", "8\n"},
                  {"sda/size", "8\n"},
                  {"sda10/partition", "10\n"},
                  {"sda2/partition", "2\n"},
                  {"sda1/partition", "1\n"},
                  {"nvme10n1/size", "8\n"},
                  {"nvme0n1p10/partition", "10\n"},
                  {"nvme0n1/size", "8\n"},
                  {"nvme0n1p2/partition", "2\n"},
                  {"nvme1n1/size", "8\n"},
                  {"nvme0n1p1/partition", "1\n"}},
                 {L"loop1", L"loop2", L"loop10", L"nvme0n1", L"nvme0n1p1", L"nvme0n1p2",
                  L"nvme0n1p10", L"nvme1n1", L"nvme10n1", L"sda", L"sda1", L"sda2", L"sda10",
                  L"sdb"}},
        ListCase{"PartitionsListed",
                 {{"vda15/partition", "15\n"},
                  {"vda/size", "8\n"},
                  {"vda1/partition", "1\n"},
                  {"vda2/partition", "2\n"}},
                 {L"vda", L"vda1", L"vda2", L"vda15"}},
        ListCase{"BangIsASlashOfTheDevName",
                 {{"cciss!c0d1/size", "8\n"},
                  {"cciss!c0d0p1/partition", "1\n"},
                  {"cciss!c0d0/size", "8\n"}},
                 {L"cciss/c0d0", L"cciss/c0d0p1", L"cciss/c0d1"}},
        ListCase{"NamesNoItemCouldSpellLeftOut",
                 {{".hidden/size", "8\n"},
                  {"a!!b/size", "8\n"},
                  {"!x/size", "8\n"},
                  {"sr0/size", "1400000\n"}},
                 {L"sr0"}},
        // Nothing to read: an unused zram, an optical drive or a card reader
        // with no medium, a loop device bound to an empty file. A size that
        // cannot be read is no reason to leave a device out.
        ListCase{"ZeroSizeDevicesLeftOut",
                 {{"zram0/size", "0\n"},
                  {"zram1/size", "131072\n"},
                  {"sr0/size", "0\n"},
                  {"sdb/size", "0\n"},
                  {"sdb/removable", "1\n"},
                  {"loop4/size", "0\n"},
                  {"loop4/loop/backing_file", "/var/tmp/empty.img\n"},
                  {"loop5/size", "8\n"},
                  {"loop5/loop/backing_file", "/var/tmp/small.img\n"},
                  {"vda/size", "2097152\n"},
                  {"vda1/size", "0\n"},
                  {"vda1/partition", "1\n"},
                  {"sdc/removable", "0\n"},
                  {"sdd/size", "unknown\n"}},
                 {L"loop5", L"sdc", L"sdd", L"vda", L"zram1"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ItemCase {
  // The text as a caller would pass it, with "/" where the sysfs entry has "!".
  const wchar_t* drive;
  bool fixed;
  std::uint64_t bytes;  // kNotOurs: no size, the text is not a drive of ours
};

// This value cannot be mistaken for a real result: sizes are sectors times 512, and 2^64 - 1 is
// not a multiple of 512.
constexpr std::uint64_t kNotOurs = ~0ull;

// The characters are narrowed one by one, which is enough for the ASCII texts of these cases. The
// quotes make an empty text or a trailing space visible in a message.
void PrintTo(const ItemCase& c, std::ostream* os) {
  *os << '"' << std::string(c.drive, c.drive + std::wcslen(c.drive)) << '"';
}

// Every case runs against the same set of entries, written anew for each test, so the cases differ
// just in the text they ask about.
class SysfsItemTest : public ::testing::TestWithParam<ItemCase> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so no case is judged on a
    // half-made directory.
    ASSERT_FALSE(dir_.path().empty());
    // Sizes count sectors of 512 bytes: 2097152 for vda is 1073741824 bytes. The entries vda1,
    // loop1 and zram0 also say removable 0 and yet are expected not to be fixed, so that attribute
    // alone cannot decide the answer.
    ASSERT_TRUE(MakeSysfs(dir_, {{"vda/size", "2097152\n"},
                                {"vda/removable", "0\n"},
                                {"vda1/size", "2095104\n"},
                                {"vda1/partition", "1\n"},
                                {"vda1/removable", "0\n"},
                                {"sdb/size", "1024\n"},
                                {"sdb/removable", "1\n"},
                                {"cciss!c0d0/size", "4096\n"},
                                {"cciss!c0d0/removable", "0\n"},
                                {"cciss!c0d0p1/size", "2048\n"},
                                {"cciss!c0d0p1/partition", "1\n"},
                                {"cciss!c0d0p1/removable", "0\n"},
                                {"loop1/size", "64\n"},
                                {"loop1/removable", "0\n"},
                                {"loop1/loop/backing_file", "/var/tmp/x\n"},
                                {"zram0/size", "64\n"},
                                {"zram0/removable", "0\n"},
                                {"sr0/size", "0\n"},
                                {"sr0/removable", "1\n"}}));
  }
  // It is a member so that the directory lasts from SetUp to the end of the test body.
  TempDir dir_;
};

// Items are accepted exactly as the list spells them, and nothing else is.
TEST_P(SysfsItemTest, FixedAndSizedOnlyAsListed) {
  const ItemCase& c = GetParam();
  EXPECT_EQ(platform::IsFixedDriveIn(dir_.path(), c.drive), c.fixed);
  // Starting from the marker lets one comparison below serve both outcomes: a refused text has to
  // leave the marker in place, and an accepted one has to replace it with the size.
  std::uint64_t bytes = kNotOurs;
  // A size of 0 counts as success. With no medium, sr0 is left out of the list, but asking for its
  // size still returns true and 0 bytes.
  EXPECT_EQ(platform::GetDriveSizeIn(dir_.path(), c.drive, &bytes), c.bytes != kNotOurs);
  EXPECT_EQ(bytes, c.bytes);
}

// "cciss!c0d0" is refused although an entry has exactly that name, because the item is spelt
// "cciss/c0d0". "vda/size" and "loop1/loop" would lead to a file or folder inside an entry if the
// text were simply joined to the path.
INSTANTIATE_TEST_SUITE_P(
    Sysfs, SysfsItemTest,
    ::testing::Values(ItemCase{L"vda", true, 2097152ull * 512},
                      ItemCase{L"vda1", false, 2095104ull * 512},   // a partition
                      ItemCase{L"sdb", false, 1024 * 512},          // removable
                      ItemCase{L"cciss/c0d0", true, 4096 * 512},    // /dev/cciss/c0d0
                      ItemCase{L"cciss/c0d0p1", false, 2048 * 512},
                      ItemCase{L"loop1", false, 64 * 512},
                      ItemCase{L"zram0", false, 64 * 512},
                      ItemCase{L"sr0", false, 0},  // no medium
                      // Not items, though some name an entry or a file in it.
                      ItemCase{L"cciss!c0d0", false, kNotOurs},
                      ItemCase{L"cciss", false, kNotOurs},
                      ItemCase{L"vda/size", false, kNotOurs},
                      ItemCase{L"loop1/loop", false, kNotOurs},
                      ItemCase{L"/vda", false, kNotOurs},
                      ItemCase{L"vda/", false, kNotOurs},
                      ItemCase{L"./vda", false, kNotOurs},
                      ItemCase{L"../vda", false, kNotOurs},
                      ItemCase{L"..", false, kNotOurs},
                      ItemCase{L".", false, kNotOurs},
                      ItemCase{L"", false, kNotOurs},
                      ItemCase{L"cciss//c0d0", false, kNotOurs},
                      ItemCase{L"vda ", false, kNotOurs},
                      ItemCase{L"sdc", false, kNotOurs}));

// ---- The system's list -------------------------------------------------------

// The system's own devices of 0 bytes (here an unused zram0) are left out.
TEST(DrivesTest, NoItemOfTheSystemsListHoldsZeroBytes) {
  for (const std::wstring& d : platform::ListDrives()) {
    std::uint64_t bytes = 0;
    // A device whose size cannot be read may still be listed, as sdd is in the cases above, so it
    // is passed over here and not counted as a failure.
    if (!platform::GetDriveSize(d, &bytes)) continue;
    EXPECT_GT(bytes, 0u) << std::string(d.begin(), d.end());
  }
}

TEST(DrivesTest, UnboundLoopDevicesAreNotOffered) {
  std::vector<std::wstring> drives = platform::ListDrives();
  for (int n = 0; n < 256; ++n) {
    const std::string name = "loop" + std::to_string(n);
    const std::string base = std::string(platform::kSysClassBlock) + "/" + name;
    // Numbers without an entry are skipped, as the kernel need not have made 256 loop devices.
    if (::access(base.c_str(), F_OK) != 0) continue;
    // The kernel shows loop/backing_file while a file is attached, so its presence tells a bound
    // device from an unbound one.
    const bool bound = ::access((base + "/loop/backing_file").c_str(), F_OK) == 0;
    // Comparing for equality checks both directions: an unbound device must be missing from the
    // list and a bound one must be in it.
    EXPECT_EQ(Has(drives, std::wstring(name.begin(), name.end())), bound) << name;
  }
}

TEST(DrivesTest, ALoopDeviceIsOfferedOnceBoundAndOpensByItsItem) {
  // Both skips leave the test before anything is created or attached.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach loop devices";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
  TempDir dir;
  // The image is 65536 bytes, which is 128 whole sectors of 512, so no part of it is lost when the
  // size is counted in sectors.
  ASSERT_TRUE(dir.Write("disk.img", std::string(64 * 1024, 'q')));
  // Declared after dir and therefore destroyed before it, so the loop device object goes first.
  LoopDevice loop;
  std::string why;
  ASSERT_TRUE(loop.Attach(dir.File("disk.img"), &why)) << why;
  const std::wstring item = loop.drive();

  EXPECT_TRUE(Has(platform::ListDrives(), item));
  EXPECT_FALSE(platform::IsFixedDrive(item));
  std::uint64_t bytes = 0;
  EXPECT_TRUE(platform::GetDriveSize(item, &bytes));
  EXPECT_EQ(bytes, 64u * 1024);
  std::unique_ptr<platform::Volume> volume = platform::OpenVolume(item);
  // The test has to end here on a null volume, because the next steps call through the pointer.
  ASSERT_NE(volume, nullptr);
  std::int64_t length = 0;
  EXPECT_TRUE(volume->QueryLength(&length));
  // The length asked of the open volume has to agree with the size found by name above, here 65536
  // bytes for both.
  EXPECT_EQ(length, 64 * 1024);
  // The same node spelt otherwise is no item, though /dev/ + text reaches it.
  for (const std::wstring& other : {L"./" + item, L"../dev/" + item}) {
    EXPECT_EQ(platform::OpenVolume(other), nullptr) << "opened an item spelt otherwise";
    EXPECT_FALSE(platform::GetDriveSize(other, &bytes));
  }
}

// ---- Opening a node that is no block device ------------------------------------

struct NodeCase {
  const char* name;
  // Makes the node at the path; false when it cannot.
  std::function<bool(const std::string&)> make;
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

// Each case supplies a way to make the node, and the one test body below opens whatever was made.
class VolumeNodeTest : public ::testing::TestWithParam<NodeCase> {};

// Stands for a device node swapped between listing and opening: refused at
// once. A FIFO would hold a blocking open until a writer comes; should the
// open block, the test is the writer, so it fails instead of hanging.
TEST_P(VolumeNodeTest, IsRefusedAtOnceWithoutWaiting) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.File("node");
  // From here to the joins below there is no fatal assertion. One placed after the thread starts
  // would return while it is still joinable, and its destructor would then end the whole program.
  ASSERT_TRUE(GetParam().make(path));
  const std::wstring wide(path.begin(), path.end());

  // The flag is atomic because two threads use it at the same time. The plain bool refused needs
  // no lock: it is read after the join, when the thread has finished writing.
  std::atomic<bool> done{false};
  bool refused = false;
  // The thread refers to the locals of this test, so both branches below join it before those go
  // out of scope.
  std::thread opener([&] {
    refused = platform::OpenVolumeAt(wide) == nullptr;
    done = true;
  });
  const auto begin = std::chrono::steady_clock::now();
  // Looks every 5 ms for up to 3 seconds. A prompt refusal ends the wait at once, so the limit
  // costs time just when the open hangs. The steady clock is not moved by changes to the system
  // time.
  while (!done && std::chrono::steady_clock::now() - begin < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read once and kept, because the thread may still finish after this line. Either branch copes
  // with that, as both join.
  const bool blocked = !done;
  if (blocked) {
    // Opening the write end releases a reader that waits in open, so it has to come before the
    // join, which would otherwise wait forever. With O_NONBLOCK the call fails instead of hanging
    // when the FIFO has no reader.
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    opener.join();
    if (writer >= 0) ::close(writer);
  } else {
    opener.join();
  }
  EXPECT_FALSE(blocked) << "the open waited for a writer";
  EXPECT_TRUE(refused);
}

// The character device is a link to /dev/null, since making a real device node takes special
// rights. The link is followed on opening, so the node reached is a character device. "Missing"
// makes nothing and reports success, which leaves the path empty.
INSTANTIATE_TEST_SUITE_P(
    Nodes, VolumeNodeTest,
    ::testing::Values(
        NodeCase{"Fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        NodeCase{"RegularFile",
                 [](const std::string& p) {
                   int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                   if (fd < 0) return false;
                   // The file is grown to 1048576 bytes, so a refusal cannot be put down to an
                   // empty file. The result is kept until the descriptor has been closed.
                   const bool ok = ::ftruncate(fd, 1048576) == 0;
                   ::close(fd);
                   return ok;
                 }},
        NodeCase{"Directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
        NodeCase{"CharacterDevice",
                 [](const std::string& p) { return ::symlink("/dev/null", p.c_str()) == 0; }},
        NodeCase{"Missing", [](const std::string&) { return true; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A volume that cannot be opened comes with the system's reason, for a
// message that says why.
TEST(VolumeRefusal, GivesTheSystemsReason) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.File("file");
  const std::string locked = dir.File("locked");
  for (const std::string& path : {file, locked}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // The mode is taken away after both files exist, since the loop above opens them for writing.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // A file system without O_DIRECT (tmpfs of older kernels) refuses the
  // open itself, and says so.
  const int direct = ::open(file.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  // strerror runs only when the open has failed, and directly after it, before another call can
  // change errno. When the open works, the expected text is the system's wording for a node that
  // is not a block device.
  const std::string fileReason = direct >= 0 ? "Block device required" : std::strerror(errno);
  if (direct >= 0) ::close(direct);
  // Widens character by character, which suits the ASCII paths and messages used here.
  const auto wide = [](const std::string& s) { return std::wstring(s.begin(), s.end()); };

  struct Case {
    std::wstring path;
    std::wstring reason;
  };
  const Case cases[] = {
      {wide(file), wide(fileReason)},
      {wide(dir.File("missing")), L"No such file or directory"},
  };
  for (const Case& c : cases) {
    // Starting with a text in place shows that the reason is replaced: neither left as it was nor
    // added to.
    std::wstring reason = L"left over";
    EXPECT_EQ(platform::OpenVolumeAt(c.path, &reason), nullptr);
    EXPECT_EQ(reason, c.reason) << std::string(c.path.begin(), c.path.end());
  }
  std::wstring reason;
  EXPECT_EQ(platform::OpenVolume(L"no-such-block-device0", &reason), nullptr);
  // An item name that is no device gives this text, while a missing path given to OpenVolumeAt
  // above gives "No such file or directory". The two calls refuse for different reasons.
  EXPECT_EQ(reason, L"No such device");

  // A node its user may not read; root reads anything until it gives up the
  // capabilities that pass over file modes.
  const contained::Outcome outcome = contained::Run(nullptr, [&]() -> std::string {
    // Both have to go before the open: either one alone lets root read a file of mode 000, and the
    // refusal checked below would not happen.
    if (!contained::DropCapability(CAP_DAC_OVERRIDE) || !contained::DropCapability(CAP_DAC_READ_SEARCH))
      return "cannot drop the file mode capabilities";
    std::wstring why;
    if (platform::OpenVolumeAt(wide(locked), &why) != nullptr) return "opened a file of mode 000";
    if (why != L"Permission denied") return "refused with \"" + std::string(why.begin(), why.end()) + "\"";
    return std::string();
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}
#endif

// ---- The device smartctl is given for a drive ----------------------------------

#ifdef _WIN32
TEST(SmartDeviceTest, APhysicalDriveIsItselfAndAVolumeItsDisk) {
  struct Case {
    const wchar_t* drive;
    const char* device;  // null: refused
  };
  // The number after the name is carried over, so physicaldrive12 gives /dev/pd12 and the case of
  // the letters does not matter there. A missing number or a character after it is refused, and so
  // is a lower-case drive letter.
  for (const Case& c : {Case{L"PhysicalDrive0", "/dev/pd0"}, Case{L"physicaldrive12", "/dev/pd12"},
                        Case{L"PhysicalDrive", nullptr}, Case{L"PhysicalDrive1x", nullptr},
                        Case{L"no-such-drive", nullptr}, Case{L"", nullptr}, Case{L"c:", nullptr}}) {
    std::string device, error;
    EXPECT_EQ(platform::GetSmartDevice(c.drive, &device, &error), c.device != nullptr);
    if (c.device) EXPECT_EQ(device, c.device);
    else EXPECT_FALSE(error.empty());
  }
  // The system drive: its disk where the system tells it (not under Wine).
  std::string device, error;
  // Either outcome is accepted, but each has its duty: success has to name a physical disk, and
  // failure has to say why.
  if (platform::GetSmartDevice(L"C:", &device, &error))
    EXPECT_EQ(device.rfind("/dev/pd", 0), 0u) << device;
  else
    EXPECT_FALSE(error.empty());
}
#else
// The kernel's layout: /sys/class/block entries are links to the device
// folders, a partition's folder inside its disk's.
class SmartDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The folders are listed with a disk before its partition, because a partition lies inside the
    // folder of its disk.
    for (const char* folder : {"devices/pci/block/sda", "devices/pci/block/sda/sda1",
                               "devices/pci/nvme/nvme0n1", "devices/pci/nvme/nvme0n1/nvme0n1p2",
                               "devices/cciss/cciss!c0d0", "devices/cciss/cciss!c0d0/cciss!c0d0p1",
                               "devices/virtual/loop0", "devices/virtual/orphan1"})
      dir_.Dir(folder);
    // The partition file is what marks an entry as a partition. The folders of the whole disks and
    // of loop0 get none.
    ASSERT_TRUE(dir_.Write("devices/pci/block/sda/sda1/partition", "1\n"));
    ASSERT_TRUE(dir_.Write("devices/pci/nvme/nvme0n1/nvme0n1p2/partition", "2\n"));
    ASSERT_TRUE(dir_.Write("devices/cciss/cciss!c0d0/cciss!c0d0p1/partition", "1\n"));
    ASSERT_TRUE(dir_.Write("devices/virtual/orphan1/partition", "1\n"));
    dir_.Dir("class");
    // The targets are relative to the folder of the link, so "../devices" climbs out of "class"
    // and works wherever the temporary directory lies.
    for (const auto& [entry, target] : std::vector<std::pair<std::string, std::string>>{
             {"sda", "../devices/pci/block/sda"},
             {"sda1", "../devices/pci/block/sda/sda1"},
             {"nvme0n1", "../devices/pci/nvme/nvme0n1"},
             {"nvme0n1p2", "../devices/pci/nvme/nvme0n1/nvme0n1p2"},
             {"cciss!c0d0", "../devices/cciss/cciss!c0d0"},
             {"cciss!c0d0p1", "../devices/cciss/cciss!c0d0/cciss!c0d0p1"},
             {"loop0", "../devices/virtual/loop0"},
             {"orphan1", "../devices/virtual/orphan1"}})
      ASSERT_EQ(::symlink(target.c_str(), dir_.File("class/" + entry).c_str()), 0);
  }
  TempDir dir_;
};

TEST_F(SmartDeviceTest, APartitionGivesItsWholeDiskAndADiskItself) {
  struct Case {
    const wchar_t* drive;
    const char* device;  // null: refused
  };
  // For sda1 the link leads to .../block/sda/sda1. That folder has a partition file, so the folder
  // around it, sda, names the disk and gives /dev/sda. For cciss/c0d0p1 the parent is cciss!c0d0,
  // whose "!" turns back into "/". The parent of orphan1 is "virtual", which has no entry in the
  // class folder, so there is no disk to name.
  for (const Case& c : {Case{L"sda", "/dev/sda"}, Case{L"sda1", "/dev/sda"},
                        Case{L"nvme0n1", "/dev/nvme0n1"}, Case{L"nvme0n1p2", "/dev/nvme0n1"},
                        Case{L"cciss/c0d0", "/dev/cciss/c0d0"}, Case{L"cciss/c0d0p1", "/dev/cciss/c0d0"},
                        Case{L"loop0", "/dev/loop0"},
                        // A partition whose folder is in no disk's entry.
                        Case{L"orphan1", nullptr},
                        Case{L"sdb", nullptr}, Case{L"../sda", nullptr}, Case{L"/dev/sda", nullptr},
                        Case{L"", nullptr}}) {
    std::string device = "untouched", error;
    EXPECT_EQ(platform::GetSmartDeviceIn(dir_.File("class"), c.drive, &device, &error), c.device != nullptr)
        << std::string(c.drive, c.drive + std::wcslen(c.drive));
    if (c.device) EXPECT_EQ(device, c.device);
    else EXPECT_FALSE(error.empty());
  }
}

TEST(SmartDeviceSystemTest, EveryListedDriveHasADeviceUnderDev) {
  for (const std::wstring& d : platform::ListDrives()) {
    std::string device, error;
    // A listed drive may have no device to name, so a refusal is passed over. The checks below
    // hold for the names that are given.
    if (!platform::GetSmartDevice(d, &device, &error)) continue;
    EXPECT_EQ(device.rfind("/dev/", 0), 0u) << device;
    struct stat st;
    // stat follows links and fails on a missing path, so this shows that the name leads to
    // something that exists and is not just well formed.
    EXPECT_EQ(::stat(device.c_str(), &st), 0) << device;
  }
}
#endif

}  // namespace
