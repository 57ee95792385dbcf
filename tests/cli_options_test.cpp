// The readers of quorlin-cli's option values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/win32.h"  // <windows.h> without its A/W name macros
#endif

#include "cli/options.h"
#include "platform/memory_info.h"
#include "support/present_drive.h"

namespace {

// One text for a value reader and what should come of it. The size and percent tests use it too,
// so `seconds` then holds megabytes or a percentage.
struct SecondsCase {
  const char* text;
  bool ok;
  double seconds;  // when ok
};

// Each text through `parse`: accepted or not, and the seconds it reads.
template <std::size_t N>
void ExpectSeconds(bool (*parse)(const std::string&, double*), const SecondsCase (&cases)[N]) {
  for (const SecondsCase& c : cases) {
    // No accepted case expects -1, so a reader that returns true without storing a result fails
    // the comparison. After a refusal the stored value is not looked at.
    double seconds = -1;
    EXPECT_EQ(parse(c.text, &seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
}

// Bare seconds, one unit, or several largest first, each once.
TEST(CliOptions, DurationsTakeSecondsUnitsAndCompoundForms) {
  // The parts of a compound add up: "1d2h3m4s" is 86400 + 7200 + 180 + 4 = 93784, and "1.5h30m" is
  // 5400 + 1800 = 7200. A part may be zero as long as the sum is not, so "0h90s" is taken and
  // "0h0m" is refused. A bare number is taken only on its own, which is why "1h30" fails, and a
  // sign may stand only in front of the whole text.
  const SecondsCase cases[] = {
      {"90s", true, 90}, {"30m", true, 1800}, {"2h", true, 7200}, {"1d", true, 86400},
      {"1.5h", true, 5400}, {"0.5s", true, 0.5}, {"+2m", true, 120},
      {"90", true, 90}, {"0.25", true, 0.25}, {"1h30m", true, 5400}, {"2d12h", true, 216000},
      {"1d2h3m4s", true, 93784}, {"1h0m", true, 3600}, {"0h90s", true, 90}, {"1.5h30m", true, 7200},
      {"s", false, 0}, {"0s", false, 0}, {"0", false, 0}, {"0h0m", false, 0}, {"-1m", false, 0},
      {"1w", false, 0}, {"1 m", false, 0}, {"1mm", false, 0}, {"infs", false, 0}, {"nanm", false, 0},
      {"1e400s", false, 0}, {"", false, 0}, {"+", false, 0}, {"30m1h", false, 0}, {"1h1h", false, 0},
      {"1h30", false, 0}, {"h", false, 0}, {"1.2.3s", false, 0}, {".s", false, 0}, {"1h+30m", false, 0},
      {"1H", false, 0}, {"90 ", false, 0},
  };
  ExpectSeconds(cli::ParseDuration, cases);
}

// Sizes: MB bare, K, M, G and T as powers of 1024 in either case, with B or
// iB after; anything else is no size.
TEST(CliOptions, SizesTakePowersOf1024) {
  // The result is in megabytes and keeps its fraction: "512K" is 512 / 1024 = 0.5, and "2T" is 2 *
  // 1024 * 1024 = 2097152. Rounding down to whole megabytes comes later, on the way to the run
  // options. Exponents and hex are refused here, although ParseSeconds takes "1e2".
  const SecondsCase cases[] = {
      {"512", true, 512}, {"512M", true, 512}, {"512m", true, 512}, {"512MB", true, 512},
      {"512MiB", true, 512}, {"1G", true, 1024}, {"1g", true, 1024}, {"1GB", true, 1024},
      {"1.5GiB", true, 1536}, {"2T", true, 2097152}, {"1tb", true, 1048576}, {"2048K", true, 2},
      {"512K", true, 0.5}, {"+64", true, 64}, {"0.5", true, 0.5},
      {"", false, 0}, {"G", false, 0}, {"1X", false, 0}, {"1GBB", false, 0}, {"1Gi", false, 0},
      {"1 G", false, 0}, {"-1G", false, 0}, {"1e3", false, 0}, {"1G2", false, 0}, {"1P", false, 0},
      {"1%", false, 0}, {"0x10", false, 0},
  };
  ExpectSeconds(cli::ParseMegabytes, cases);
}

// The percent sign is required, and the result is the number as written, 90 for "90%" and not 0.9.
// Zero is outside the range and 100 is inside it.
TEST(CliOptions, PercentsAreAShareAboveNoneAndAtMostAll) {
  const SecondsCase cases[] = {
      {"90%", true, 90}, {"100%", true, 100}, {"0.5%", true, 0.5}, {"1%", true, 1},
      {"0%", false, 0}, {"100.1%", false, 0}, {"%", false, 0}, {"90", false, 0}, {"90 %", false, 0},
      {"-5%", false, 0}, {"90%%", false, 0}, {"", false, 0},
  };
  ExpectSeconds(cli::ParsePercent, cases);
}


// Unlike ParseDuration, this reader takes zero and exponents but no units. "-0" is refused
// although it equals zero, so a check on the number's value alone would not be enough.
TEST(CliOptions, SecondsAreFiniteAndNotNegative) {
  const SecondsCase cases[] = {
      {"0", true, 0}, {"0.0", true, 0}, {"5", true, 5}, {".25", true, 0.25}, {"1e2", true, 100},
      {"-1", false, 0}, {"-0", false, 0}, {"1x", false, 0}, {"inf", false, 0}, {"nan", false, 0},
      {"", false, 0}, {" 1", false, 0}, {"1 ", false, 0}, {"0x10", false, 0},
  };
  ExpectSeconds(cli::ParseSeconds, cases);
}

// The fraction of a millisecond is dropped, not rounded: 0.0019 s is 1.9 ms and gives 1. A value
// beyond 32 bits stops at the nearest limit instead of wrapping: 1e12 s would be 1e15 ms and gives
// 2147483647.
TEST(CliOptions, SecondsBecomeMillisecondsAsThePanelsHandThem) {
  EXPECT_EQ(cli::SecondsToMilliseconds(5.0), 5000);
  EXPECT_EQ(cli::SecondsToMilliseconds(0.0019), 1);
  EXPECT_EQ(cli::SecondsToMilliseconds(1e12), 2147483647);
  // The lowest 32-bit value is written as a subtraction because 2147483648 by itself does not fit
  // an int.
  EXPECT_EQ(cli::SecondsToMilliseconds(-1e12), -2147483647 - 1);
}

// One long command line that mixes options of memory, CPU, disk and output, to show that each
// value lands in its own field when they are given together.
TEST(CliOptions, ValuesReachTheRunOptions) {
  // --disk is checked against the drives present on the machine, so the test needs a real one and
  // is skipped without it. The string must outlive argv, which points into it.
  const std::string drive = PresentDrive();
  if (drive.empty()) GTEST_SKIP() << "no drive here";
  const char* argv[] = {"quorlin-cli", "--memory", "auto", "--memory-instances", "3", "--wait", "1.5",
                        "--memory-priority", "idle", "--cpu=4", "--busy", "2", "--cpu-priority",
                        "normal", "--disk", drive.c_str(), "--disk", drive.c_str(), "--duration", "2h",
                        "--stop-on-error", "--log", "run.jsonl", "--json-interval", "2.5"};
  cli::RunOptions o;
  const cli::ParseResult r = cli::ParseOptions(sizeof argv / sizeof argv[0], argv, &o);
  ASSERT_TRUE(r.run) << r.err;
  EXPECT_TRUE(o.memory.enabled);
  // "auto" switches memory on and leaves the size to be worked out, so no megabyte count is
  // compared here.
  EXPECT_TRUE(o.memory.autoSize);
  EXPECT_EQ(o.memory.instances, 3);
  EXPECT_DOUBLE_EQ(o.memory.waitSeconds, 1.5);
  // Priorities are stored as numbers: "idle" is -15 and "normal" is 0.
  EXPECT_EQ(o.memory.priority, -15);
  EXPECT_TRUE(o.cpu.enabled);
  // The "--cpu=4" form has to give the same result as two separate arguments.
  EXPECT_EQ(o.cpu.threads, 4);
  EXPECT_DOUBLE_EQ(o.cpu.busySeconds, 2.0);
  // --idle is not on the command line, so this is the default and shows that --busy leaves it
  // alone.
  EXPECT_DOUBLE_EQ(o.cpu.idleSeconds, 5.0);
  EXPECT_EQ(o.cpu.priority, 0);
  // A drive named twice stays in the list twice and is not merged into one entry.
  ASSERT_EQ(o.disks.size(), 2u);
  EXPECT_EQ(o.disks[0], drive);
  EXPECT_EQ(o.disks[1], drive);
  EXPECT_DOUBLE_EQ(o.durationSeconds, 7200.0);
  // A given --duration sets this flag along with the seconds; without one it stays false, as the
  // test of the defaults shows.
  EXPECT_TRUE(o.plannedEnd);
  EXPECT_TRUE(o.stopOnError);
  // --json-interval is taken together with --log and does not switch JSON output on by itself.
  EXPECT_FALSE(o.json);
  EXPECT_EQ(o.logPath, "run.jsonl");
  EXPECT_DOUBLE_EQ(o.jsonIntervalSeconds, 2.5);
}

// Gives only a memory size and a CPU thread count, so that the other fields compared here show
// their defaults.
TEST(CliOptions, DefaultsAreThePanels) {
  const char* argv[] = {"quorlin-cli", "--memory", "64", "--cpu", "1"};
  cli::RunOptions o;
  // The 5 is the number of entries in argv and has to change with them.
  ASSERT_TRUE(cli::ParseOptions(5, argv, &o).run);
  EXPECT_EQ(o.memory.sizeMegabytes, 64);
  EXPECT_EQ(o.memory.instances, 1);
  EXPECT_DOUBLE_EQ(o.memory.waitSeconds, 0.0);
  EXPECT_EQ(o.memory.priority, -1);  // below normal
  EXPECT_DOUBLE_EQ(o.cpu.busySeconds, 5.0);
  EXPECT_DOUBLE_EQ(o.cpu.idleSeconds, 5.0);
  EXPECT_EQ(o.cpu.priority, -15);  // idle
  // Zero stands for no duration given. It cannot be confused with a typed value, since
  // ParseDuration refuses zero.
  EXPECT_DOUBLE_EQ(o.durationSeconds, 0.0);
  EXPECT_FALSE(o.plannedEnd);
  EXPECT_DOUBLE_EQ(o.jsonIntervalSeconds, 1.0);
  // The comparison includes the order. kFade is not among the defaults and has to be asked for by
  // name, even when "all" is used.
  EXPECT_EQ(o.memory.patterns, (std::vector<MemoryPattern>{MemoryPattern::kPage, MemoryPattern::kAddress,
                                                           MemoryPattern::kInversions, MemoryPattern::kChecker}));
  EXPECT_DOUBLE_EQ(o.memory.fadeWaitSeconds, 300.0);
}


// A command line that must be refused, without the program name, which Parse adds.
struct UsageCase {
  std::vector<std::string> args;
  const char* reason;  // part of the reason on standard error
};

// Builds argv from pointers into `args`, which therefore has to stay unchanged until ParseOptions
// returns. The array has no null at its end; the parser gets the count instead.
cli::ParseResult Parse(const std::vector<std::string>& args, cli::RunOptions* o) {
  std::vector<const char*> argv = {"quorlin-cli"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
}

// Shows a command line in a failure message. The brackets make empty arguments and spaces visible:
// {"--cpu", ""} becomes "[--cpu] [] ".
std::string Line(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += "[" + a + "] ";
  return line;
}

// Checks that a command line is refused with the usage status, the program's prefix and the
// expected reason. The checks are EXPECT and not ASSERT, so one failing case does not keep a
// caller's loop from trying the rest.
void ExpectUsage(const UsageCase& c) {
  cli::RunOptions o;
  const cli::ParseResult r = Parse(c.args, &o);
  EXPECT_FALSE(r.run) << Line(c.args);
  EXPECT_EQ(r.exitStatus, cli::kExitUsage) << Line(c.args);
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(r.err.rfind("quorlin-cli: ", 0), 0u) << Line(c.args) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << Line(c.args) << r.err;
}

// Pattern lists in the order given, each once, "all" where it stands; names
// unknown, empty items and the settings without --memory are bad usage.
TEST(CliOptions, MemoryPatternLists) {
  using P = MemoryPattern;
  // In "fade,all,page" the word "all" puts in page, address, inversions and checker after fade,
  // and the later "page" adds nothing because it is already in the list.
  const struct {
    std::vector<std::string> args;
    std::vector<P> patterns;
  } good[] = {
      {{"--memory-patterns", "page"}, {P::kPage}},
      {{"--memory-patterns", "fade,address"}, {P::kFade, P::kAddress}},
      {{"--memory-patterns", "fade,all,page"}, {P::kFade, P::kPage, P::kAddress, P::kInversions, P::kChecker}},
      {{"--memory-patterns", "checker,checker"}, {P::kChecker}},
  };
  for (const auto& c : good) {
    // --fade-wait goes along with every list, also those without the fade pattern, and must be
    // taken and stored there too.
    std::vector<std::string> args = {"--memory", "16", "--fade-wait", "2.5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    cli::RunOptions o;
    // ASSERT ends the whole test, so after a failure here neither the remaining lists nor the
    // refused ones below are tried.
    ASSERT_TRUE(Parse(args, &o).run) << Line(args);
    EXPECT_EQ(o.memory.patterns, c.patterns) << Line(args);
    EXPECT_DOUBLE_EQ(o.memory.fadeWaitSeconds, 2.5);
  }
  // The reason quotes the whole value and not just the bad item, as the two cases with an empty
  // item show. The last two cases leave out --memory, which these settings need.
  const UsageCase bad[] = {
      {{"--memory", "16", "--memory-patterns", "pages"}, "--memory-patterns: 'pages' is not a list"},
      {{"--memory", "16", "--memory-patterns", "page,,address"}, "--memory-patterns: 'page,,address'"},
      {{"--memory", "16", "--memory-patterns", "page,"}, "--memory-patterns: 'page,'"},
      {{"--memory", "16", "--fade-wait", "-1"}, "--fade-wait"},
      {{"--cpu", "1", "--memory-patterns", "page"}, "--memory-patterns: only with --memory"},
      {{"--cpu", "1", "--fade-wait", "3"}, "--fade-wait: only with --memory"},
  };
  for (const UsageCase& c : bad) ExpectUsage(c);
}

// --huge-pages: auto unless given, the three words only, with --memory only.
TEST(CliOptions, HugePagesChoice) {
  // The first entry leaves the option out and so checks the default; the last one uses the "="
  // form with another memory option after it.
  const struct {
    std::vector<std::string> args;
    HugePages pages;
  } good[] = {
      {{"--memory", "16"}, HugePages::kAuto},
      {{"--memory", "16", "--huge-pages", "auto"}, HugePages::kAuto},
      {{"--memory", "16", "--huge-pages", "on"}, HugePages::kOn},
      {{"--memory", "16", "--huge-pages", "off"}, HugePages::kOff},
      {{"--memory", "16", "--huge-pages=off", "--memory-instances", "2"}, HugePages::kOff},
  };
  for (const auto& c : good) {
    cli::RunOptions o;
    ASSERT_TRUE(Parse(c.args, &o).run) << Line(c.args);
    EXPECT_EQ(o.memory.hugePages, c.pages) << Line(c.args);
  }
  // The words are matched with their case, so "ON" is refused. An empty value gets its own message
  // and not the one that lists the choices.
  const UsageCase bad[] = {
      {{"--memory", "16", "--huge-pages", "yes"}, "--huge-pages: 'yes' is not auto, on or off"},
      {{"--memory", "16", "--huge-pages", "ON"}, "--huge-pages: 'ON' is not auto, on or off"},
      {{"--memory", "16", "--huge-pages", "2M"}, "--huge-pages: '2M'"},
      {{"--memory", "16", "--huge-pages", ""}, "--huge-pages: the value is empty"},
      {{"--cpu", "1", "--huge-pages", "on"}, "--huge-pages: only with --memory"},
  };
  for (const UsageCase& c : bad) ExpectUsage(c);
}

// The testers are pinned unless --memory-pinning off says otherwise.
TEST(CliOptions, MemoryPinningIsOnUnlessTurnedOff) {
  // The entry without the option must give the same as "on".
  const struct {
    std::vector<std::string> args;
    bool pinned;
  } good[] = {
      {{"--memory", "16"}, true},
      {{"--memory", "16", "--memory-pinning", "on"}, true},
      {{"--memory", "16", "--memory-pinning", "off"}, false},
  };
  for (const auto& c : good) {
    cli::RunOptions o;
    ASSERT_TRUE(Parse(c.args, &o).run) << Line(c.args);
    EXPECT_EQ(o.memory.pinned, c.pinned) << Line(c.args);
  }
  // The last case is refused although "off" is a valid word, because there is no memory test for
  // it to apply to.
  const UsageCase bad[] = {
      {{"--memory", "16", "--memory-pinning", "yes"}, "--memory-pinning: 'yes' is not on or off"},
      {{"--memory", "16", "--memory-pinning", ""}, "--memory-pinning: the value is empty"},
      {{"--cpu", "1", "--memory-pinning", "off"}, "--memory-pinning: only with --memory"},
  };
  for (const UsageCase& c : bad) ExpectUsage(c);
}

// --memory as sizes with units and shares: whole MB, rounded down; a share
// of what the system says is available, as the automatic size starts from.
TEST(CliOptions, MemorySizesReachTheRunOptionsInWholeMegabytes) {
  // Rounding goes down: 1.3G is 1331.2 MB and gives 1331, and 1500k is about 1.46 MB and gives 1.
  const struct {
    const char* text;
    std::int32_t megabytes;
  } cases[] = {{"64", 64}, {"1G", 1024}, {"1.5G", 1536}, {"1.3G", 1331}, {"4096K", 4}, {"1500k", 1},
               {"2T", 2097152}};
  for (const auto& c : cases) {
    cli::RunOptions o;
    const cli::ParseResult r = Parse({"--memory", c.text}, &o);
    ASSERT_TRUE(r.run) << c.text << ": " << r.err;
    // A size given as a number must not leave the automatic sizing on.
    EXPECT_FALSE(o.memory.autoSize);
    EXPECT_EQ(o.memory.sizeMegabytes, c.megabytes) << c.text;
  }
  std::uint64_t pages = 0, pageSize = 0;
  ASSERT_TRUE(platform::GetAvailablePhysicalMemory(&pages, &pageSize));
  // Both factors become doubles before the multiplication, so the product cannot overflow an
  // integer. Dividing by 1048576 turns bytes into megabytes.
  const double available = static_cast<double>(pages) * static_cast<double>(pageSize) / 1048576.0;
  for (const double percent : {90.0, 50.0, 1.0}) {
    cli::RunOptions o;
    // The cast to int keeps the text short: to_string on the double would give "90.000000%".
    const std::string text = std::to_string(static_cast<int>(percent)) + "%";
    const cli::ParseResult r = Parse({"--memory", text, "--memory-instances", "2"}, &o);
    ASSERT_TRUE(r.run) << text << ": " << r.err;
    // The available memory moves between the two readings: within 2% of it.
    EXPECT_NEAR(o.memory.sizeMegabytes, available * percent / 100.0, available * 0.02 + 1.0) << text;
    EXPECT_EQ(o.memory.instances, 2);
  }
  // The split names the megabytes whatever the size was written as.
  ExpectUsage({{"--memory", "2048K", "--memory-instances", "4"}, "--memory: 2 MB cannot be split into 4 blocks"});
}

// A drive named as the system's device path or through a link to it is the
// item of the drive list; one that is not there now is bad usage.
TEST(CliOptions, DiskNamesAreResolvedToTheDriveList) {
  // The forms below are built from this name, so they fit whatever drive the machine has. Without
  // a drive the test is skipped, the refused names included.
  const std::string drive = PresentDrive();
  if (drive.empty()) GTEST_SKIP() << "no drive here";
  std::vector<std::string> forms = {drive};
#ifdef _WIN32
  // Turns the drive letter into lower case by its distance from 'A', which relies on the list
  // giving capital letters.
  const std::string lower(1, static_cast<char>(drive[0] - 'A' + 'a'));
  // For "C:" these are "c:", "c", "C", "C:\\", "C:/", "\\\\.\\C:" and "//./c:" as written in
  // source. Each has to come back as "C:".
  forms.insert(forms.end(), {lower + ":", lower, drive.substr(0, 1), drive + "\\", drive + "/",
                             "\\\\.\\" + drive, "//./" + lower + ":"});
#else
  // Here the drive list holds the bare device name, so the path under /dev has to be cut back to
  // it.
  forms.push_back("/dev/" + drive);
  // A path that goes through ".." names the same device, so comparing only the start of the text
  // with "/dev/" would not be enough.
  forms.push_back("/dev/../dev/" + drive);
  // A link as /dev/disk/by-id/ holds them, made where the test may.
  const std::filesystem::path link = std::filesystem::temp_directory_path() / "quorlin_disk_link";
  std::error_code ec;
  // Clears a link left by a run that stopped before its cleanup; otherwise creating it again would
  // fail. The error is not looked at here, and create_symlink sets `ec` anew before it is checked.
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink("/dev/" + drive, link, ec);
  ASSERT_FALSE(ec) << ec.message();
  forms.push_back(link.string());
#endif
  for (const std::string& form : forms) {
    cli::RunOptions o;
    const cli::ParseResult r = Parse({"--disk", form}, &o);
    ASSERT_TRUE(r.run) << form << ": " << r.err;
    ASSERT_EQ(o.disks.size(), 1u);
    EXPECT_EQ(o.disks[0], drive) << form;
  }
  // Names that must not resolve, among them near misses of a real drive: its name doubled, and on
  // systems other than Windows its name or path with a slash at the end. Existing paths that are
  // no drive, such as /dev/null, are refused as well.
  const std::vector<std::string> absent = {
      "", "no-such-drive", drive + drive,
#ifdef _WIN32
      "\\\\.\\PhysicalDrive0", "C:\\Windows", "1:", "CC",
#else
      "/dev/no-such-drive", "/dev/" + drive + "/", "/dev/null", "/tmp", drive + "/",
      "/sys/class/block/" + drive,
#endif
  };
  for (const std::string& name : absent) {
    // The marker shows that a failed lookup leaves the caller's string as it was.
    std::string resolved = "untouched";
    EXPECT_FALSE(platform::ResolveDriveName(name, &resolved)) << name;
    EXPECT_EQ(resolved, "untouched");
    // On the command line an empty name has another reason, "a drive name is empty", which the
    // test of empty values covers.
    if (name.empty()) continue;
    ExpectUsage({{"--disk", name}, "is no drive here (quorlin-cli --list-drives lists them)"});
  }
#ifdef _WIN32
  // A letter the system has no volume for is no drive either.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // GetDriveTypeW wants a root path with its backslash, such as "Q:\\" in source form, and the 0
    // ends the string.
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    // Skips letters that are in use and goes on until one has no volume. One such letter is
    // enough; if all 26 are taken, nothing is checked here.
    if (::GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) continue;
    ExpectUsage({{"--disk", std::string(1, letter) + ":"}, "is no drive here"});
    break;
  }
#else
  // Reached only if no ASSERT above has failed; after a failure the link stays until the next run
  // removes it.
  std::filesystem::remove(link, ec);
#endif
}

// A duration whose deadline the run's clock cannot hold is bad usage, not a
// run that ends at once; the longest one taken is read exactly.
TEST(CliOptions, DurationsBeyondTheClockAreBadUsage) {
  // The limit is 36500 days, which is 876000 hours, so "36501d" and "876001h" are just one unit
  // above it. The others are far larger, up to a number of forty digits.
  const char* tooLong[] = {"106752d", "300000d", "1e12s", "9e18s",
                           "1234567890123456789012345678901234567890s", "36501d", "876001h"};
  for (const char* text : tooLong) ExpectUsage({{"--cpu", "1", "--duration", text}, "--duration"});
  cli::RunOptions o;
  const cli::ParseResult r = Parse({"--cpu", "1", "--duration", "36500d"}, &o);
  ASSERT_TRUE(r.run) << r.err;
  // The longest accepted text must give exactly the limit, 36500 * 86400 = 3153600000 seconds, and
  // not a value cut down to it.
  EXPECT_DOUBLE_EQ(o.durationSeconds, cli::kMaxDurationSeconds);
}

// An empty value is never "not given": every option says so by name.
TEST(CliOptions, EmptyValuesAreBadUsageNamingTheOption) {
  // Some cases pass the empty value as an argument of its own and some with the "=" form; both
  // must be noticed. The cases with drive "a" need no such drive: the empty value has to be
  // reported whether or not it exists.
  const UsageCase cases[] = {
      {{"--cpu", "1", "--duration", ""}, "--duration: the value is empty"},
      {{"--cpu", "1", "--duration="}, "--duration: the value is empty"},
      {{"--memory", "16", "--wait", ""}, "--wait: the value is empty"},
      {{"--memory", "16", "--memory-priority", ""}, "--memory-priority: the value is empty"},
      {{"--memory", "16", "--memory-instances", ""}, "--memory-instances: the value is empty"},
      {{"--memory", ""}, "--memory: the value is empty"},
      {{"--memory", "16", "--memory-patterns", ""}, "--memory-patterns: the value is empty"},
      {{"--memory", "16", "--fade-wait", ""}, "--fade-wait: the value is empty"},
      {{"--cpu", ""}, "--cpu: the value is empty"},
      {{"--cpu", "1", "--busy", ""}, "--busy: the value is empty"},
      {{"--cpu", "1", "--idle", ""}, "--idle: the value is empty"},
      {{"--cpu", "1", "--cpu-priority", ""}, "--cpu-priority: the value is empty"},
      {{"--disk", "a", "--disk-depth", ""}, "--disk-depth: the value is empty"},
      {{"--disk", "a", "--disk-priority", ""}, "--disk-priority: the value is empty"},
      {{"--disk", ""}, "--disk: a drive name is empty"},
      {{"--cpu", "1", "--log", ""}, "--log: the file name is empty"},
      {{"--cpu", "1", "--metrics="}, "--metrics: the file name is empty"},
  };
  for (const UsageCase& c : cases) ExpectUsage(c);
}

// An option followed by another option, or by nothing, has no value: the
// other option is not taken as one.
TEST(CliOptions, AnOptionWithoutItsValueSaysSo) {
  // "--cpu --help" must complain about --cpu and not print the help, and "--disk --disk=a" shows
  // that the same option in its "=" form is not swallowed as a value either.
  const UsageCase cases[] = {
      {{"--memory", "--duration", "2s"}, "--memory needs a value"},
      {{"--cpu", "1", "--memory"}, "--memory needs a value"},
      {{"--cpu", "1", "--log", "--json"}, "--log needs a value"},
      {{"--cpu", "--help"}, "--cpu needs a value"},
      {{"--disk", "--disk=a"}, "--disk needs a value"},
  };
  for (const UsageCase& c : cases) ExpectUsage(c);
  // A value that merely starts with a dash is still a value.
  cli::RunOptions o;
  // Only the absence of this one message is checked. "-1" may still be refused as a number of
  // seconds, but not as a missing value.
  EXPECT_EQ(Parse({"--cpu", "1", "--busy", "-1"}, &o).err.find("needs a value"), std::string::npos);
}

// A value echoed in a usage error reaches a terminal: control characters are
// escaped, and a long value is cut (saying so).
TEST(CliOptions, EchoedValuesAreEscapedAndCut) {
  // Starts with the escape character, which a terminal would act on if it were printed as it is.
  const std::string esc = "\x1b[31mred";
  const std::string longValue(300, '7');
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // in the reason
  };
  // The literal before "1m" is split because a hex escape takes in every hex digit that follows,
  // so the 1 would become part of it. The bytes c2 9b are valid UTF-8 but encode a control
  // character, so they are escaped, while the euro sign's three bytes stay. Of the 300 sevens the
  // first 80 are shown.
  const Case cases[] = {
      {{"--cpu", esc}, "'\\x1b[31mred'"},
      {{"--cpu", "1", esc}, "'\\x1b[31mred'"},
      {{"--cpu", "1", "--busy", "1\t\x7f"}, "'1\\x09\\x7f'"},
      {{"--cpu", "1", "--cpu-priority", "\xc2\x9b" "1m\xff"}, "'\\xc2\\x9b1m\\xff'"},
      {{"--cpu", "1", "--duration", "\xe2\x82\xac"}, "'\xe2\x82\xac'"},  // UTF-8 stays
      {{"--cpu", longValue}, "'" + longValue.substr(0, 80) + "' (cut to its first 80 characters)"},
      {{"--cpu", "1", "--duration", std::string(100, '9') + "s"},
       "'" + std::string(80, '9') + "' (cut to its first 80 characters)"},
      // The parser's own texts too.
      {{"--cpu", "1", "--json=" + esc + longValue}, "\\x1b[31mred7777"},
  };
  for (const Case& c : cases) {
    cli::RunOptions o;
    const cli::ParseResult r = Parse(c.args, &o);
    EXPECT_EQ(r.exitStatus, cli::kExitUsage) << Line(c.args);
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << Line(c.args) << "\n" << r.err;
    // The last character is left out because it is the newline that ends the message. The cast
    // matters where char is signed: the bytes of a UTF-8 character would be negative there and
    // count as control characters.
    for (char ch : r.err.substr(0, r.err.size() - 1))
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << Line(c.args) << r.err;
  }
}

// The slow-read limit: whole milliseconds of 1 up to an hour, 500 unless
// given; it and --fail-on-slow only with a disk.
TEST(CliOptions, SlowReadLimitAndFailOnSlow) {
  const std::string a = PresentDrive();
  if (a.empty()) GTEST_SKIP() << "no drive here for --disk";
  // 3600000 is 60 * 60 * 1000, the full hour and the largest value taken; the refused list has the
  // value one above it. The options may come in either order.
  const struct {
    std::vector<std::string> args;
    std::int32_t ms;
    bool fail;
  } taken[] = {
      {{"--disk", a}, 500, false},
      {{"--disk", a, "--slow-read", "250"}, 250, false},
      {{"--disk", a, "--slow-read=1", "--fail-on-slow"}, 1, true},
      {{"--disk", a, "--fail-on-slow", "--slow-read", "3600000"}, 3600000, true},
  };
  for (const auto& c : taken) {
    cli::RunOptions o;
    const cli::ParseResult r = Parse(c.args, &o);
    ASSERT_TRUE(r.run) << Line(c.args) << r.err;
    EXPECT_EQ(o.slowReadMs, c.ms) << Line(c.args);
    EXPECT_EQ(o.failOnSlow, c.fail) << Line(c.args);
  }
  // These use "a" as the drive without needing it to exist, since the reason about --slow-read has
  // to appear either way. Units and fractions are refused, even "500ms".
  const UsageCase refused[] = {
      {{"--disk", "a", "--slow-read", "0"}, "--slow-read: '0' is not a number of milliseconds"},
      {{"--disk", "a", "--slow-read", "-5"}, "--slow-read"},
      {{"--disk", "a", "--slow-read", "1.5"}, "--slow-read"},
      {{"--disk", "a", "--slow-read", "500ms"}, "--slow-read"},
      {{"--disk", "a", "--slow-read", "3600001"}, "--slow-read"},
      {{"--disk", "a", "--slow-read", ""}, "--slow-read: the value is empty"},
      {{"--disk", "a", "--slow-read"}, "--slow-read needs a value"},
      {{"--cpu", "1", "--slow-read", "100"}, "--slow-read: only with --disk"},
      {{"--cpu", "1", "--fail-on-slow"}, "--fail-on-slow: only with --disk"},
  };
  for (const UsageCase& c : refused) ExpectUsage(c);
  cli::RunOptions o;
  // The help text comes back in `out`, not in `err`, and is checked for both options and the
  // default, so the three have to be kept in step with the parser.
  const cli::ParseResult help = Parse({"--help"}, &o);
  EXPECT_NE(help.out.find("--slow-read MS"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("(default 500)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--fail-on-slow"), std::string::npos) << help.out;
}

// --bad-blocks: one list per --disk, in order, each path once, in blocks of a
// power of two from 512 bytes to 1 MiB (4096 unless told).
TEST(CliOptions, BadBlockListsOnePerDiskInBlocksOfAPowerOfTwo) {
  // The same drive twice: two slots, two lists.
  const std::string drive = PresentDrive();
  if (drive.empty()) GTEST_SKIP() << "no drive here for --disk";
  cli::RunOptions o;
  // Mixes the two ways of writing the value; the paths must still keep the order in which they
  // were given.
  ASSERT_TRUE(Parse({"--disk", drive, "--disk", drive, "--bad-blocks", "a.bb", "--bad-blocks=b.bb"}, &o).run);
  EXPECT_EQ(o.badBlocksPaths, (std::vector<std::string>{"a.bb", "b.bb"}));
  EXPECT_EQ(o.badBlockBytes, 4096);
  // Covers both ends of the range, 512 and 1048576, and the next power of two beyond each, 256 and
  // 2097152. 1000 lies inside the range but is no power of two.
  const struct {
    const char* size;
    bool ok;
  } sizes[] = {{"512", true},   {"1024", true},    {"4096", true}, {"1048576", true},
               {"256", false},  {"2097152", false}, {"1000", false}, {"0", false},
               {"-4096", false}, {"4k", false},     {"4096.0", false}};
  for (const auto& size : sizes) {
    // A fresh set of options for every size, so that a value stored by an earlier case cannot make
    // a later one pass.
    cli::RunOptions sized;
    const cli::ParseResult r = Parse({"--disk", drive, "--bad-blocks", "a.bb", "--bad-block-size", size.size}, &sized);
    EXPECT_EQ(r.run, size.ok) << size.size << ": " << r.err;
    if (size.ok) {
      EXPECT_EQ(sized.badBlockBytes, std::stoll(size.size));
    } else {
      EXPECT_EQ(r.exitStatus, cli::kExitUsage) << size.size;
      // The opening quote after the colon shows that the message echoes the value that was
      // refused.
      EXPECT_NE(r.err.find("--bad-block-size: '"), std::string::npos) << r.err;
    }
  }
  // The message has to choose between "disk" and "disks" and between "file" and "files" by the
  // counts. The drive names are only examples, since these reasons must appear even where no such
  // drive exists.
  const UsageCase usage[] = {
      {{"--cpu", "1", "--bad-blocks", "a.bb"}, "--bad-blocks: only with --disk"},
      {{"--disk", "sda", "--disk", "sdb", "--bad-blocks", "a.bb"},
       "--bad-blocks: give one FILE per --disk, in the same order (2 disks, 1 file)"},
      {{"--disk", "sda", "--bad-blocks", "a.bb", "--bad-blocks", "b.bb"}, "(1 disk, 2 files)"},
      {{"--disk", "sda", "--disk", "sdb", "--bad-blocks", "a.bb", "--bad-blocks", "a.bb"},
       "--bad-blocks: 'a.bb' is given twice"},
      {{"--disk", "sda", "--bad-blocks", ""}, "--bad-blocks: the file name is empty"},
      {{"--disk", "sda", "--bad-block-size", "4096"}, "--bad-block-size: only with --bad-blocks"},
      {{"--disk", "sda", "--bad-blocks", "a.bb", "--bad-block-size="}, "--bad-block-size: the value is empty"},
      {{"--disk", "sda", "--bad-blocks"}, "--bad-blocks needs a value"},
  };
  for (const UsageCase& c : usage) ExpectUsage(c);
}

}  // namespace

namespace {

// The SMART watch of the disks: on by default at 600 s and 60 s, its
// settings only with a disk, positive seconds, and --no-smart alone.
TEST(CliOptions, SmartSettings) {
  // The accepted command lines below need a real drive, while the refused ones at the end get by
  // with the name "a". The skip leaves out both.
  const std::string sda = PresentDrive();
  if (sda.empty()) GTEST_SKIP() << "no drive here for --disk";
  cli::RunOptions o;
  ASSERT_TRUE(Parse({"--disk", sda}, &o).run);
  EXPECT_TRUE(o.smart);
  EXPECT_DOUBLE_EQ(o.smartIntervalSeconds, 600.0);
  EXPECT_DOUBLE_EQ(o.smartTimeoutSeconds, 60.0);
  cli::RunOptions set;
  // A separate options object for each command line keeps the defaults checked above from mixing
  // with the values set here.
  ASSERT_TRUE(Parse({"--disk", sda, "--smart-interval", "1.5", "--smart-timeout=20"}, &set).run);
  EXPECT_DOUBLE_EQ(set.smartIntervalSeconds, 1.5);
  EXPECT_DOUBLE_EQ(set.smartTimeoutSeconds, 20.0);
  cli::RunOptions off;
  ASSERT_TRUE(Parse({"--disk", sda, "--no-smart"}, &off).run);
  EXPECT_FALSE(off.smart);

  // Units are not taken here, so "1m" is refused although --duration would read it. There is an
  // upper bound as well: 3000000 is positive and still refused. --no-smart conflicts with the
  // settings of the watch it turns off.
  const UsageCase cases[] = {
      {{"--cpu", "1", "--smart-interval", "5"}, "--smart-interval: only with --disk"},
      {{"--cpu", "1", "--no-smart"}, "--no-smart: only with --disk"},
      {{"--disk", "a", "--smart-interval", "0"}, "--smart-interval: '0' is not a positive number of seconds"},
      {{"--disk", "a", "--smart-interval", "-1"}, "--smart-interval: '-1' is not a positive number"},
      {{"--disk", "a", "--smart-timeout", "1m"}, "--smart-timeout: '1m' is not a positive number"},
      {{"--disk", "a", "--smart-timeout", "3000000"}, "--smart-timeout: '3000000' is not a positive"},
      {{"--disk", "a", "--smart-timeout", ""}, "--smart-timeout: the value is empty"},
      {{"--disk", "a", "--smart-interval"}, "--smart-interval needs a value"},
      {{"--disk", "a", "--no-smart", "--smart-timeout", "5"}, "--no-smart: not with --smart-interval"},
  };
  for (const UsageCase& c : cases) ExpectUsage(c);
}

}  // namespace

// The disk readers run at normal priority unless told; only with --disk.
TEST(CliOptions, DiskPriorityIsNormalUnlessGiven) {
  const std::string drive = PresentDrive();
  if (drive.empty()) GTEST_SKIP() << "no drive here";
  struct Case {
    const char* value;  // null: not given
    std::int32_t priority;
  };
  // A lower number means a lower priority, from 0 for normal down to -15 for idle. The null entry
  // and "normal" must give the same result.
  for (const Case& c : {Case{nullptr, 0}, Case{"normal", 0}, Case{"below-normal", -1},
                        Case{"lowest", -2}, Case{"idle", -15}}) {
    // argv is put together by hand so that the option can be left out altogether for the null
    // entry; an empty value would be bad usage instead.
    std::vector<const char*> argv = {"quorlin-cli", "--disk", drive.c_str()};
    if (c.value) {
      argv.push_back("--disk-priority");
      argv.push_back(c.value);
    }
    cli::RunOptions o;
    const cli::ParseResult r = cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), &o);
    ASSERT_TRUE(r.run) << r.err;
    EXPECT_EQ(o.diskPriority, c.priority) << (c.value ? c.value : "not given");
  }
  // "high" is refused because the choice only goes down from normal. A real drive is named, so the
  // priority is the only thing wrong.
  ExpectUsage({{"--disk", drive.c_str(), "--disk-priority", "high"},
               "--disk-priority: 'high' is not normal, below-normal, lowest or idle"});
  ExpectUsage({{"--cpu", "1", "--disk-priority", "normal"}, "--disk-priority: only with --disk"});
}
