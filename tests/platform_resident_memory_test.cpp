// Linux: how much memory can still be made resident, from MemAvailable and
// the memory cgroups, first on made-up /proc and /sys trees with small
// figures, then in a real child cgroup of a few hundred MB.
#include "platform/posix/resident_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory_info.h"
#include "platform/virtual_memory.h"
#include "support/contained_child.h"
#include "support/temp_dir.h"

namespace {

using platform::posix::CgroupDirectory;
constexpr std::uint64_t kMiB = 1048576;

// Every rejected text fails for one reason of its own: no such line, a value that is not a number,
// no kB unit after the number, or the key found only inside a longer word. The figure comes back
// in bytes, so "1 kB" gives 1024.
TEST(ResidentMemory, MemAvailableOfMeminfo) {
  struct Case {
    const char* text;
    bool found;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"MemTotal:       24678068 kB\nMemFree:        24313320 kB\nMemAvailable:   24286116 kB\n",
       true, 24286116ull * 1024},
      {"MemAvailable: 1 kB", true, 1024},
      {"MemTotal: 100 kB\nMemFree: 50 kB\n", false, 0},  // kernels before 3.14
      {"MemAvailable: many kB\n", false, 0},
      {"MemAvailable: 100\n", false, 0},
      {"XMemAvailable: 100 kB\n", false, 0},
  };
  for (const Case& c : cases) {
    // Holds a value that no case expects, so a parser that reports success without storing a
    // figure is caught. When the parse fails the value is not looked at here.
    std::uint64_t bytes = 7;
    EXPECT_EQ(platform::posix::ParseMemAvailable(c.text, &bytes), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

// The same "<key> <count> kB" lines in /proc/self/status, tab after the key.
TEST(ResidentMemory, KibLineOfStatus) {
  // VmPin is left out and Name carries a word, so the two failures below come from a missing key
  // and from a value that is no count.
  const std::string status = "Name:\tquorlin\nVmPeak:\t  123456 kB\nVmLck:\t      64 kB\n";
  std::uint64_t bytes = 7;
  EXPECT_TRUE(platform::posix::ParseKibLine(status, "VmLck:", &bytes));
  EXPECT_EQ(bytes, 64u * 1024);
  EXPECT_FALSE(platform::posix::ParseKibLine(status, "VmPin:", &bytes));
  EXPECT_FALSE(platform::posix::ParseKibLine(status, "Name:", &bytes));
  // Neither failed parse may write to the output: it still holds the 65536 bytes read from VmLck.
  EXPECT_EQ(bytes, 64u * 1024);
}

TEST(ResidentMemory, CgroupDirectoriesFromProcAndMountinfo) {
  // In a mountinfo line the fourth field is the part of the hierarchy that the mount shows and the
  // fifth is the mount point. The file system type and, for v1, the controllers come after the
  // lone dash. The tmpfs and cpu lines have to be passed over.
  const std::string kHybridMounts =
      "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  // The optional field "shared:9" stands before the dash, so the type can't be read at a fixed
  // column; the dash has to be found first.
  const std::string kUnifiedMounts =
      "25 20 0:22 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
  struct Case {
    const char* what;
    std::string cgroup;
    std::string mountinfo;
    // The directories run from the process's own cgroup up to the top of the mount, v1 memory
    // before v2. The flag is true for v2, whose limit files have other names.
    std::vector<CgroupDirectory> expected;
  };
  // The mount's shown part is taken off the front of the cgroup path and the rest is put below the
  // mount point: /docker/xyz/inner, less /docker/xyz, gives /inner under /sys/fs/cgroup/memory. A
  // path that doesn't start with the shown part, such as /other, can't be reached through that
  // mount and yields no directory. The \040 in a mount point is the kernel's octal escape for a
  // space.
  const Case cases[] = {
      {"v1 memory beside an empty v2 hierarchy, as on this machine kind",
       "4:memory:/process_api/abc\n1:cpu:/\n0::/\n", kHybridMounts,
       {{"/R/sys/fs/cgroup/memory/process_api/abc", false},
        {"/R/sys/fs/cgroup/memory/process_api", false},
        {"/R/sys/fs/cgroup/memory", false},
        {"/R/sys/fs/cgroup/unified", true}}},
      {"v2 only, a systemd session", "0::/user.slice/user-1000.slice/session-2.scope\n",
       kUnifiedMounts,
       {{"/R/sys/fs/cgroup/user.slice/user-1000.slice/session-2.scope", true},
        {"/R/sys/fs/cgroup/user.slice/user-1000.slice", true},
        {"/R/sys/fs/cgroup/user.slice", true},
        {"/R/sys/fs/cgroup", true}}},
      {"v1 controllers shared by one hierarchy", "7:memory,hugetlb:/a\n",
       "40 36 0:36 / /cg rw - cgroup cgroup rw,hugetlb,memory\n",
       {{"/R/cg/a", false}, {"/R/cg", false}}},
      {"a container that sees its own cgroup as the mount's top",
       "9:memory:/docker/xyz\n0::/\n",
       "40 36 0:36 /docker/xyz /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
       {{"/R/sys/fs/cgroup/memory", false}}},
      {"a cgroup below what its mount shows", "9:memory:/docker/xyz/inner\n",
       "40 36 0:36 /docker/xyz /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
       {{"/R/sys/fs/cgroup/memory/inner", false}, {"/R/sys/fs/cgroup/memory", false}}},
      {"a cgroup outside what its mount shows", "9:memory:/other\n",
       "40 36 0:36 /docker/xyz /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
       {}},
      {"a mount point with a space", "0::/a\n",
       "25 20 0:22 / /mnt/my\\040cgroups rw - cgroup2 cgroup2 rw\n",
       {{"/R/mnt/my cgroups/a", true}, {"/R/mnt/my cgroups", true}}},
      {"a v1 hierarchy without the memory controller", "4:cpu:/a\n",
       "37 36 0:33 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", {}},
      {"nothing mounted", "0::/a\n", "", {}},
  };
  for (const Case& c : cases) {
    // "/R" goes in front of each mount point, which is what lets the FakeRoot tests use a
    // temporary tree. Comparing whole vectors checks the order as well as the paths.
    EXPECT_EQ(platform::posix::MemoryCgroupDirectories(c.cgroup, c.mountinfo, "/R"), c.expected)
        << c.what;
  }
}

// A made-up root with /proc/meminfo, /proc/self/cgroup, /proc/self/mountinfo
// and cgroup files, in a fresh temporary directory.
class FakeRoot : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so nothing is written relative to an
  // empty root.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()) << "mkdtemp: " << std::strerror(errno); }
  // Writes `text` to `path` (from the root: "/proc/meminfo"), making its
  // directories.
  void Write(const std::string& path, const std::string& text) {
    // The leading slash is dropped because the path is taken relative to the temporary directory.
    // A failed ASSERT only leaves this helper: the test is marked as failed, but its body goes on.
    ASSERT_TRUE(dir_.Write(path.substr(1), text)) << root_ + path;
  }
  // Takes bytes and writes whole kB, so a figure that is not a multiple of 1024 would be rounded
  // down.
  void Meminfo(std::uint64_t available) {
    Write("/proc/meminfo", "MemTotal: 99999999 kB\nMemAvailable: " +
                               std::to_string(available / 1024) + " kB\n");
  }
  TempDir dir_;
  // Bound from dir_ during construction, so it has to stay declared after it: members are
  // initialized in the order of declaration.
  const std::string& root_ = dir_.path();
};

// A count of MiB as the decimal bytes that cgroup files hold: Mib(300) is "314572800".
std::string Mib(std::uint64_t n) { return std::to_string(n * kMiB); }

struct V1Level {
  const char* dir;  // under /sys/fs/cgroup/memory
  // In bytes, unlike the expected figures of the cases, which are in MiB. The last one is written
  // as total_inactive_file, the page cache that can be reclaimed.
  std::uint64_t limit, usage, inactive_file;
};

struct HeadroomCase {
  const char* what;
  std::uint64_t mem_available_mib;
  std::vector<V1Level> levels;
  std::uint64_t expected_mib;
};

TEST_F(FakeRoot, V1HeadroomIsTheLeastOverTheCgroupAndItsAncestors) {
  // This is 2^63 - 4096, the largest signed 64-bit value rounded down to a 4 KiB page. It is an
  // ordinary number in the file, so the arithmetic has to cope with it.
  constexpr std::uint64_t kUnlimited = 9223372036854771712ull;  // what v1 shows for none
  // Each level leaves limit - (usage - inactive file), and the least of these and MemAvailable
  // wins. The second case gives 256 - (100 - 20) = 176. In the third the own cgroup leaves 502 but
  // its parent 200 - 150 = 50. In the last, 100 - 120 would wrap round in unsigned arithmetic, so
  // it has to be held at 0.
  const HeadroomCase cases[] = {
      {"unlimited cgroups: MemAvailable", 1024,
       {{"/a/b", kUnlimited, 8 * kMiB, 0}, {"/a", kUnlimited, 8 * kMiB, 0}, {"", kUnlimited, 0, 0}},
       1024},
      {"the own limit, less what is charged and cannot be reclaimed", 1024,
       {{"/a/b", 256 * kMiB, 100 * kMiB, 20 * kMiB}, {"/a", kUnlimited, 0, 0}, {"", kUnlimited, 0, 0}},
       176},
      {"a parent's limit binds too", 1024,
       {{"/a/b", 512 * kMiB, 10 * kMiB, 0}, {"/a", 200 * kMiB, 150 * kMiB, 0}, {"", kUnlimited, 0, 0}},
       50},
      {"MemAvailable below every cgroup's room", 64,
       {{"/a/b", 512 * kMiB, 10 * kMiB, 0}, {"/a", kUnlimited, 0, 0}, {"", kUnlimited, 0, 0}},
       64},
      {"usage over the limit leaves nothing", 1024,
       {{"/a/b", 100 * kMiB, 120 * kMiB, 0}, {"/a", kUnlimited, 0, 0}, {"", kUnlimited, 0, 0}},
       0},
  };
  // The cases share one tree and overwrite its files. That works because each case lists the same
  // three levels; one with fewer would read figures left by the case before.
  for (const HeadroomCase& c : cases) {
    SCOPED_TRACE(c.what);
    Meminfo(c.mem_available_mib * kMiB);
    Write("/proc/self/cgroup", "4:memory:/a/b\n0::/\n");
    Write("/proc/self/mountinfo",
          "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n");
    for (const V1Level& level : c.levels) {
      const std::string dir = std::string("/sys/fs/cgroup/memory") + level.dir;
      Write(dir + "/memory.limit_in_bytes", std::to_string(level.limit) + "\n");
      Write(dir + "/memory.usage_in_bytes", std::to_string(level.usage) + "\n");
      // The plain inactive_file is a decoy of about 953 MiB. In v1 it covers the cgroup alone,
      // while the usage includes its descendants, so the total_ line is the one that matches.
      // Reading the wrong line would make the usage look wholly reclaimable.
      Write(dir + "/memory.stat", "cache 0\ninactive_file 999999999\ntotal_inactive_file " +
                                      std::to_string(level.inactive_file) + "\n");
    }
    std::uint64_t bytes = 0;
    ASSERT_TRUE(platform::posix::ResidentHeadroom(root_, &bytes));
    EXPECT_EQ(bytes, c.expected_mib * kMiB);
  }
}

TEST_F(FakeRoot, V1SwapLimitBindsWhereItIsLower) {
  Meminfo(1024 * kMiB);
  const std::string dir = "/sys/fs/cgroup/memory";
  Write(dir + "/memory.limit_in_bytes", Mib(300));
  Write(dir + "/memory.usage_in_bytes", Mib(100));
  Write(dir + "/memory.memsw.limit_in_bytes", Mib(300));
  Write(dir + "/memory.memsw.usage_in_bytes", Mib(250));  // 150 MiB of it swapped out
  std::uint64_t bytes = 0;
  // Asks about one directory, with no mount lookup. Memory alone leaves 300 - 100 = 200 MiB,
  // memory with swap 300 - 250 = 50, and the lower one counts. There is no memory.stat here, which
  // must not make the call fail: nothing is then taken as reclaimable.
  ASSERT_TRUE(platform::posix::CgroupHeadroom({root_ + dir, false}, &bytes));
  EXPECT_EQ(bytes, 50 * kMiB);
}

TEST_F(FakeRoot, V2HeadroomFromMaxAndHigh) {
  struct Case {
    const char* what;
    const char* max;
    const char* high;  // nullptr: no such file
    std::uint64_t current_mib, inactive_file_mib;
    std::uint64_t parent_max_mib;  // 0: "max"
    std::uint64_t expected_mib;
  };
  // 268435456 is 256 MiB, so the second case gives 256 - (100 - 10) = 166. In the third,
  // memory.high is 300 MiB and leaves 200, less than the 412 under memory.max. In the last, the
  // parent leaves 64 - 10 = 54 although the cgroup itself has no limit.
  const Case cases[] = {
      {"no limits: MemAvailable", "max", "max", 100, 0, 0, 1024},
      {"memory.max", "268435456", "max", 100, 10, 0, 166},
      {"memory.high below memory.max", "536870912", "314572800", 100, 0, 0, 200},
      {"no memory.high file", "268435456", nullptr, 56, 0, 0, 200},
      {"the parent's memory.max", "max", "max", 10, 0, 64, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, since a memory.high left by the case before would undo "no
    // memory.high file".
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "/sys'").c_str()), 0);
    Meminfo(1024 * kMiB);
    Write("/proc/self/cgroup", "0::/a\n");
    Write("/proc/self/mountinfo", "25 20 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    const std::string own = "/sys/fs/cgroup/a";
    Write(own + "/memory.max", std::string(c.max) + "\n");
    if (c.high) Write(own + "/memory.high", std::string(c.high) + "\n");
    Write(own + "/memory.current", Mib(c.current_mib) + "\n");
    // In v2 this figure already includes the descendants, so the key has no total_ form.
    Write(own + "/memory.stat", "anon 0\nactive_file 77\ninactive_file " +
                                    Mib(c.inactive_file_mib) + "\n");
    // The root has no limit files; a middle level has its own figures.
    Write("/sys/fs/cgroup/memory.stat", "anon 0\n");
    if (c.parent_max_mib) {
      // Seen from the top the parent is the root here, which has no limits:
      // put the process one level deeper to give it a parent with one.
      Write("/proc/self/cgroup", "0::/p/a\n");
      Write("/sys/fs/cgroup/p/a/memory.max", std::string(c.max) + "\n");
      // A case with a parent limit needs a non-null `high`, because it is turned into a string
      // here without a check.
      Write("/sys/fs/cgroup/p/a/memory.high", std::string(c.high) + "\n");
      Write("/sys/fs/cgroup/p/a/memory.current", Mib(c.current_mib) + "\n");
      // The parent gets neither memory.high nor memory.stat; its limit has to bind all the same.
      Write("/sys/fs/cgroup/p/memory.max", Mib(c.parent_max_mib) + "\n");
      Write("/sys/fs/cgroup/p/memory.current", Mib(c.current_mib) + "\n");
    }
    std::uint64_t bytes = 0;
    ASSERT_TRUE(platform::posix::ResidentHeadroom(root_, &bytes));
    EXPECT_EQ(bytes, c.expected_mib * kMiB);
  }
}

TEST_F(FakeRoot, NoMemAvailableNoFigure) {
  Write("/proc/meminfo", "MemTotal: 100 kB\n");
  std::uint64_t bytes = 0;
  // Without MemAvailable the call reports failure and not a headroom of 0, which would read as
  // memory used up. A missing meminfo file is treated the same way.
  EXPECT_FALSE(platform::posix::ResidentHeadroom(root_, &bytes));
  EXPECT_FALSE(platform::posix::ResidentHeadroom(root_ + "/nothing-here", &bytes));
}

// The limit is inclusive to the byte: 1 MiB needs 1 MiB + 64 MiB + 4096 bytes, so 65 MiB is too
// little and 65 MiB + 4096 is just enough.
TEST(ResidentMemory, LockKeepsItsMarginFree) {
  struct Case {
    std::uint64_t bytes, headroom;
    bool fits;
  };
  // Margin: 64 MiB + bytes / 256.
  const Case cases[] = {
      {191 * kMiB, 256 * kMiB, true},   // 191 + 64 + 0.75 <= 256
      {192 * kMiB, 256 * kMiB, false},  // 192 + 64 + 0.75 > 256
      {kMiB, 65 * kMiB, false},
      {kMiB, 65 * kMiB + 4096, true},
      {0, 0, false},
      {10240 * kMiB, 10240 * kMiB, false},
      {10000 * kMiB, 10104 * kMiB, true},  // 10000 + 64 + 39.06
      {UINT64_MAX, UINT64_MAX, false},
      {UINT64_MAX - kMiB, UINT64_MAX, false},
  };
  // For the two sizes near UINT64_MAX, bytes plus margin would wrap round to a small sum and seem
  // to fit; they have to be refused.
  for (const Case& c : cases)
    EXPECT_EQ(platform::posix::LockFits(c.bytes, c.headroom), c.fits) << c.bytes << " in " << c.headroom;
  // The memory panel's automatic size, nine tenths of the free megabytes less
  // 64, always fits what it was worked out from.
  for (std::uint64_t freeMB = 1; freeMB < (std::uint64_t{1} << 22); freeMB = freeMB * 5 / 4 + 1) {
    // Signed, because small figures go below zero: 1 MB free gives -64, and 73 is the first to
    // give 1. For 1000 MB the size is 836, which with its margin takes about 903.3. The + 1 in the
    // loop step is needed, as 1 * 5 / 4 stays 1.
    const std::int64_t n = static_cast<std::int64_t>(freeMB * 9 / 10) - 64;
    if (n > 0) {
      EXPECT_TRUE(platform::posix::LockFits(static_cast<std::uint64_t>(n) * kMiB, freeMB * kMiB))
          << freeMB;
    }
  }
}

// In a child cgroup of 256 MB: the free memory the system reports fits it, a
// lock beyond it is refused before a page is touched (without the refusal
// the kernel's OOM killer ends the child), and one within it succeeds.
TEST(ResidentMemory, ChildCgroupBoundsFreeMemoryAndLocks) {
  constexpr std::uint64_t kLimit = 256 * kMiB;
  contained::MemoryCgroup cgroup(kLimit);
  // Making a child cgroup depends on the rights and the setup of the machine, so a failure skips
  // the test.
  if (!cgroup.ok()) GTEST_SKIP() << cgroup.reason();
  // The body runs in the child and tells of a failure by the text it returns; the empty string at
  // its end means that all checks held.
  const contained::Outcome outcome = contained::Run(&cgroup, []() -> std::string {
    std::uint64_t pages = 0, page_size = 0;
    if (!platform::GetAvailablePhysicalMemory(&pages, &page_size)) return "no free memory figure";
    const std::uint64_t available = pages * page_size;
    // The upper bound shows that the cgroup was taken into account and not just the machine's
    // memory. The lower one leaves the child up to 128 MiB for what it already uses.
    if (available > kLimit || available < kLimit / 2)
      return "free memory reads " + std::to_string(available >> 20) + " MiB in a 256 MiB cgroup";
    // 512 MiB is beyond the limit itself. 200 MiB is below it, but needs 200 + 64 + 0.78 = 264.78
    // MiB with the margin, so it is refused too.
    for (const std::size_t bytes : {512 * kMiB, 200 * kMiB}) {
      void* block = platform::CommitMemory(bytes);
      if (!block) return "no commit of " + std::to_string(bytes >> 20) + " MiB";
      // Cleared first so that an old ENOMEM can't pass for the refusal, and saved right after the
      // lock because FreeMemory may change it.
      errno = 0;
      const bool locked = platform::LockMemory(block, bytes);
      const int error = errno;
      platform::FreeMemory(block, bytes);
      if (locked) return "a lock of " + std::to_string(bytes >> 20) + " MiB was not refused";
      if (error != ENOMEM) return "refused with errno " + std::to_string(error);
    }
    // With its margin this needs 64 + 64 + 0.25 = 128.25 MiB, about half the limit, which leaves
    // room for the child's own memory.
    const std::size_t fits = 64 * kMiB;
    void* block = platform::CommitMemory(fits);
    if (!block || !platform::LockMemory(block, fits)) return "a lock of 64 MiB was refused";
    platform::UnlockMemory(block, fits);
    platform::FreeMemory(block, fits);
    return "";
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

}  // namespace
