// CLI11 does the GNU-style reading (--name value, --name=value, --help,
// --version); the values are read here, strictly, so that "12x", "inf" or a
// missing unit is bad usage rather than a number.
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <utility>

#include "cli/build_commit.h"
#include "cli/build_info.h"
#include "cli/report/report_sinks.h"
#include "cli/report/utf8.h"
#include "engines/cpu_tester.h"
#include "engines/disk_tester.h"
#include "framework/types.h"
#include "platform/drive_names.h"
#include "platform/drives.h"
#include "platform/memory_info.h"
#include "ui/panel_text.h"

namespace cli {
namespace {

// Longest wait or phase: its milliseconds fit a 32-bit signed count.
constexpr double kMaxSeconds = 2147483.647;

// The bytes of the character at text[i] when it is UTF-8 and no control
// character; 0 for a control character or a byte that starts no UTF-8.
std::size_t PrintableLength(const std::string& text, std::size_t i) {
  // Where char is signed, a byte from 0x80 up is negative; without the cast it would pass the `<
  // 0x80` test below and count as a control character.
  const auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x20 && c < 0x7F) return 1;
  // What is left below 0x80 here is 0x00..0x1F and 0x7F, the ASCII control characters.
  if (c < 0x80) return 0;
  std::uint32_t code = 0;
  const std::size_t length = Utf8CharAt(text, i, &code);
  // U+0080..U+009F are well-formed UTF-8, so the decoder alone would let them through. The bytes
  // C2 9B decode to U+009B: 0 is returned for C2, AppendShown escapes that one byte, and 9B, which
  // starts no character, is escaped on the next call. The text shown is `\xc2\x9b`.
  const bool c1 = code >= 0x80 && code <= 0x9F;  // a terminal may act on these too
  return c1 ? 0 : length;
}

// Appends the character at text[i] as shown; returns the bytes it took.
std::size_t AppendShown(const std::string& text, std::size_t i, std::string* out) {
  // The result is at least 1 on both paths, which is what lets ShownPart's loop come to an end. A
  // printable character is copied whole, all its bytes at once, so a multi-byte character is never
  // split.
  const std::size_t length = PrintableLength(text, i);
  if (length > 0) {
    out->append(text, i, length);
    return length;
  }
  constexpr char kHex[] = "0123456789abcdef";
  // Unsigned again, now for the table: a negative char shifted right would index before kHex. The
  // byte 0x1B gives 1 and 11, so `\x1b` is appended.
  const auto c = static_cast<unsigned char>(text[i]);
  *out += "\\x";
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15u]);
  return 1;
}

// `text` escaped, at most `most` characters of it; true in `*cut` when more
// were left out.
std::string ShownPart(const std::string& text, std::size_t most, bool* cut) {
  std::string out;
  std::size_t i = 0;
  // `shown` counts characters of the input, not bytes of the output: a three-byte character counts
  // once, and so does an escaped byte although it adds four characters. With `most` 2, ESC
  // followed by "[A" gives `\x1b[` and leaves "A", so `*cut` becomes true.
  for (std::size_t shown = 0; i < text.size() && shown < most; ++shown) i += AppendShown(text, i, &out);
  *cut = i < text.size();
  return out;
}

// The one table of priority names, matched exactly and in lower case. NotPriority and the help
// texts spell the same names out by hand, so a new entry here has to be added there too.
const std::map<std::string, std::int32_t>& PriorityNames() {
  // Built on the first call and kept until the program ends, so the reference returned and the
  // iterators ReadPriorityOption takes from it stay valid.
  static const std::map<std::string, std::int32_t> names = {
      {"normal", THREAD_PRIORITY_NORMAL},
      {"below-normal", THREAD_PRIORITY_BELOW_NORMAL},
      {"lowest", THREAD_PRIORITY_LOWEST},
      {"idle", THREAD_PRIORITY_IDLE},
  };
  return names;
}

// A seconds option's text, when given (not empty), read into `*seconds`: at
// most kMaxSeconds. False on anything else.
bool ReadSecondsOption(const std::string& text, double* seconds) {
  // Empty text leaves `*seconds` alone, so the default already stored there stands. The limit is
  // tested after ParseSeconds has written, so on false the target may hold the refused number;
  // callers answer false with a usage error and do not go on to run.
  return text.empty() || (ParseSeconds(text, seconds) && *seconds <= kMaxSeconds);
}

// A priority option's text, when given (not empty), read into `*priority`.
// False for a name not in PriorityNames.
bool ReadPriorityOption(const std::string& text, std::int32_t* priority) {
  // The caller must have put the default into `*priority` beforehand, since nothing is written for
  // an option not given.
  if (text.empty()) return true;
  const auto it = PriorityNames().find(text);
  if (it == PriorityNames().end()) return false;
  *priority = it->second;
  return true;
}

std::string NotSeconds(const char* name, const std::string& text) {
  // The range shown is kMaxSeconds without its fraction; change the two together.
  return std::string(name) + ": " + ShownValue(text) + " is not a number of seconds (0..2147483)";
}

std::string NotPriority(const char* name, const std::string& text) {
  return std::string(name) + ": " + ShownValue(text) + " is not normal, below-normal, lowest or idle";
}

// Why a value option given empty is refused: an empty value is never "not
// given", so a service file's unset variable cannot run with the defaults or
// for ever.
std::string EmptyValue(const std::string& name) {
  // Shared by MissingValue, which meets the form "--log=", and by ParseOptions, which meets an
  // empty string given as an argument of its own. Both therefore give the same reason.
  if (name == "--log" || name == "--metrics" || name == "--bad-blocks")
    return name + ": the file name is empty";
  if (name == "--disk") return name + ": a drive name is empty";
  if (name == "--metrics-label") return name + ": a label is empty";
  return name + ": the value is empty";
}

// The option of `app` that `arg` names ("--name", "--name=value", "-h") with
// its name in `*name`; null when it names none.
const CLI::Option* NamedOption(const CLI::App& app, const std::string& arg, std::string* name) {
  // A lone "-" and the "--" that ends the options name nothing. Without the size test, arg[1]
  // below would be read for an argument that may have no second character.
  if (arg.size() < 2 || arg[0] != '-' || arg == "--") return nullptr;
  *name = arg[1] == '-' ? arg.substr(0, arg.find('=')) : arg;
  // The lookup that does not throw: an unknown name comes back as null and is left for the parser
  // to refuse. For the double-dash form, `find` gives npos when there is no '=', and substr then
  // takes the whole argument.
  return app.get_option_no_throw(*name);
}

// Before the parser: it takes the argument after an option that wants a
// value as that value, even "--duration", and reads "--name=" as a value
// missing. Returns the reason for the first option left without a value;
// empty when every one has one.
std::string MissingValue(const CLI::App& app, int argc, const char* const* argv) {
  // Starts at 1 because argv[0] is the program. The walk has to step over values just as the
  // parser will, or a value could be taken for an option.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // After "--" the rest are plain arguments, so an option's name there is no option.
    if (arg == "--") break;
    std::string name, next;
    const CLI::Option* option = NamedOption(app, arg, &name);
    // An option that takes no items is a flag such as --json and has nothing to miss. An unknown
    // name is passed over too, as the parser reports it.
    if (!option || option->get_items_expected_max() == 0) continue;  // no option, or a flag
    // NamedOption cuts the name at '=', so a name shorter than the argument means the value is
    // attached. "--log=" is just one character longer than "--log" and so has an empty value.
    if (name.size() < arg.size()) {  // --name=value
      if (name.size() + 1 == arg.size()) return EmptyValue(name);
      continue;
    }
    // "--disk --duration 90" stops here with "--disk needs a value". Only a name the app knows
    // counts as the next option: "-5" is let through as a value, and the option's own reader then
    // judges it.
    if (i + 1 == argc || NamedOption(app, argv[i + 1], &next)) return name + " needs a value";
    // Steps over the value just accepted, so that it is not examined as an argument in its own
    // right.
    ++i;
  }
  return std::string();
}

// The parser's refusal of arguments that belong to no option, each shown as
// a usage error shows a value.
std::string NotExpected(const std::vector<std::string>& args) {
  // Keeps the message to one readable line. Five stray arguments a to e read "arguments not
  // expected: 'a', 'b', 'c' and 2 more".
  constexpr std::size_t kMostShown = 3;
  std::string text = args.size() > 1 ? "arguments not expected:" : "argument not expected:";
  for (std::size_t i = 0; i < args.size() && i < kMostShown; ++i)
    text += (i == 0 ? " " : ", ") + ShownValue(args[i]);
  if (args.size() > kMostShown) text += " and " + std::to_string(args.size() - kMostShown) + " more";
  return text;
}

// "page,address,...": each a pattern's name or "all", none empty; the
// patterns in the order given, each once.
bool ReadPatternList(const std::string& text, std::vector<MemoryPattern>* patterns) {
  // Collected apart and copied out only at the end, so a list refused halfway leaves `*patterns`
  // as it was.
  std::vector<MemoryPattern> chosen;
  // Drops a pattern already chosen, keeping its first place. "address,all" thus puts address first
  // and then the table's other `inAll` entries in table order.
  const auto add = [&chosen](MemoryPattern p) {
    for (const MemoryPattern q : chosen)
      if (q == p) return;
    chosen.push_back(p);
  };
  std::size_t start = 0;
  for (;;) {
    // After a trailing comma `start` equals text.size(). substr allows that and gives an empty
    // name, so "page," is looked up as "page" and then as "", rather than ending quietly after the
    // first.
    const std::size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name == "all") {
      for (const MemoryPatternInfo& info : kMemoryPatterns)
        if (info.inAll) add(info.pattern);
    } else if (const MemoryPatternInfo* info = FindMemoryPattern(name)) {
      add(info->pattern);
    } else {
      return false;
    }
    // Tested after the name has been handled, so the last name, which no comma follows, is still
    // read.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *patterns = chosen;
  return true;
}

// Makes the result for every refused command line; `run` is not set here. Values already escaped
// by ShownValue pass through EscapeControls unchanged, because an escape consists of printable
// ASCII only.
ParseResult Usage(const std::string& reason) {
  ParseResult result;
  result.exitStatus = kExitUsage;
  // The parser's own texts echo arguments as they came.
  std::string text = EscapeControls(reason);
  // A full stop follows in the line below, so a reason that brings its own would end in two: "bad
  // value." becomes "bad value. See --help."
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  result.err = "quorlin-cli: " + text + ". See --help.\n";
  return result;
}

}  // namespace

// The limit cannot bite: each character takes at least one byte, so text.size() characters are
// enough for the whole text and `cut` stays false.
std::string EscapeControls(const std::string& text) {
  bool cut = false;
  return ShownPart(text, text.size(), &cut);
}

std::string ShownValue(const std::string& text) {
  bool cut = false;
  // The limit applies to the value inside the quotes. The remark about the cut goes outside them,
  // so it cannot be read as part of what was typed.
  const std::string shown = "'" + ShownPart(text, kMaxShownCharacters, &cut) + "'";
  if (!cut) return shown;
  return shown + " (cut to its first " + std::to_string(kMaxShownCharacters) + " characters)";
}

// Takes a whole number with nothing around it; the range is the caller's to check. "12x" fails
// because reading stops before the end, and a number too large for 64 bits fails through `ec`.
// After false, `*value` means nothing: "12x" has already written 12.
bool ParseWholeInt(const std::string& text, std::int64_t* value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars accepts a minus but no plus, so one plus is skipped by hand.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, *value);
  return ec == std::errc() && end == last && first != last;
}

// Zero is allowed, as a wait or phase may be empty, and so is an exponent: "1e3" is 1000. Contrast
// ParseDuration, which refuses both.
bool ParseSeconds(const std::string& text, double* seconds) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  // from_chars would also read "inf", "nan" and "-1". Asking for a digit or a point first keeps
  // them out, along with a second plus and an empty text.
  if (first == last || !((*first >= '0' && *first <= '9') || *first == '.')) return false;
  const auto [end, ec] = std::from_chars(first, last, *seconds, std::chars_format::general);
  return ec == std::errc() && end == last && std::isfinite(*seconds) && *seconds >= 0.0;
}

namespace {

// Letters are left out on purpose of the unit parsers: an exponent's "e" ends the number, and the
// caller then meets it as an unknown unit.
bool IsNumberCharacter(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// The number of digits and a point at text[*i], read in full; false where
// there is none or it is no number ("1.2.3", ".").
bool ReadNumber(const std::string& text, std::size_t* i, double* number) {
  // `*i` moves past the characters before they are checked, so after a false result it no longer
  // marks where the number began.
  const std::size_t begin = *i;
  while (*i < text.size() && IsNumberCharacter(text[*i])) ++*i;
  if (*i == begin) return false;
  const char* last = text.data() + *i;
  // The span may hold several points, so from_chars must use all of it. For "1.2.3" it stops after
  // "1.2", `end` is not `last`, and the number is refused; for "." it finds no digit.
  const auto [end, ec] = std::from_chars(text.data() + begin, last, *number, std::chars_format::fixed);
  return ec == std::errc() && end == last && std::isfinite(*number);
}

// ASCII only and independent of the locale. It also takes any char value, where the library's
// tolower is undefined for negative ones.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ParseDuration(const std::string& text, double* seconds) {
  // The order of this table is the order the units must have in the text, since the search below
  // only moves forward.
  constexpr struct {
    char unit;
    double seconds;
  } kUnits[] = {{'d', 86400.0}, {'h', 3600.0}, {'m', 60.0}, {'s', 1.0}};
  constexpr std::size_t kUnitCount = sizeof kUnits / sizeof kUnits[0];
  std::size_t i = text.size() > 0 && text[0] == '+' ? 1 : 0;
  if (i == text.size()) return false;
  // "1h30m" traced: 1 with 'h' adds 3600 and sets nextUnit to 2; 30 with 'm' adds 1800 and sets it
  // to 3; the total is 5400. "30m1h" fails, as after 'm' only 's' is left to match.
  double total = 0.0;
  std::size_t nextUnit = 0;  // units come largest first, each once
  while (i < text.size()) {
    double number = 0.0;
    if (!ReadNumber(text, &i, &number)) return false;
    if (i == text.size()) {
      // A bare number is seconds, and only alone: "1h30" is no duration.
      if (nextUnit != 0) return false;
      total = number;
      break;
    }
    // Starting at nextUnit, not at 0, refuses a unit that is repeated or out of order. After 's'
    // nextUnit equals kUnitCount, so whatever unit follows is refused. Units are lower case only
    // here, unlike those of ParseMegabytes.
    std::size_t u = nextUnit;
    while (u < kUnitCount && kUnits[u].unit != text[i]) ++u;
    if (u == kUnitCount) return false;
    total += number * kUnits[u].seconds;
    nextUnit = u + 1;
    ++i;
  }
  // The sum can overflow even though each number was finite. Zero is refused, so "0" and "0s" are
  // no durations; `*seconds` is written only past this point.
  if (!std::isfinite(total) || !(total > 0.0)) return false;
  *seconds = total;
  return true;
}

// Gives megabytes with their fraction; rounding down and the range are left to the caller, so "0"
// succeeds here. "2G" is 2048, "1536K" is 1.5, and "1gib", "1GB" and "1g" are all 1024.
bool ParseMegabytes(const std::string& text, double* megabytes) {
  std::size_t i = text.size() > 0 && text[0] == '+' ? 1 : 0;
  double number = 0.0;
  if (!ReadNumber(text, &i, &number)) return false;
  double scale = 1.0;  // a bare number is MB
  // When the number ended the text there is no letter to look at and the scale stays 1.
  if (i < text.size()) {
    switch (Lower(text[i])) {
      case 'k': scale = 1.0 / 1024.0; break;
      case 'm': scale = 1.0; break;
      case 'g': scale = 1024.0; break;
      case 't': scale = 1024.0 * 1024.0; break;
      default: return false;
    }
    // Only "b" or "ib" may follow the letter, in either case. "1b" alone never gets this far: 'b'
    // is no scale letter, so the switch refuses it.
    std::string rest = text.substr(i + 1);
    for (char& c : rest) c = Lower(c);
    if (!(rest.empty() || rest == "b" || rest == "ib")) return false;
  }
  *megabytes = number * scale;
  return std::isfinite(*megabytes);
}

bool ParsePercent(const std::string& text, double* percent) {
  // A text that does not end in '%' is refused without being an error yet: ParseOptions then tries
  // it as a size. The length test turns away a lone "%".
  if (text.size() < 2 || text.back() != '%') return false;
  const std::string digits = text.substr(0, text.size() - 1);
  std::size_t i = 0;
  double number = 0.0;
  // ReadNumber stops at the first other character, so the second test is what refuses "9x%", where
  // the number ends before the digits do.
  if (!ReadNumber(digits, &i, &number) || i != digits.size()) return false;
  // Written as a negated comparison so that zero is out while 100 is still in.
  if (!(number > 0.0) || number > 100.0) return false;
  *percent = number;
  return true;
}

std::string VersionText() {
  return std::string("quorlin-cli ") + kVersion + "\nbuild: " + kBuildName + ", " + kBuildCompiler +
         "\ncommit: " + kBuildCommit + "\n";
}

std::string DriveListText() {
  std::string text;
  for (const std::wstring& item : platform::ListDrives()) {
    // Each wide character becomes one char, which keeps the name intact only while it is ASCII.
    const std::string name(item.begin(), item.end());
    std::string resolved;
    // The items a --disk takes: on Windows only letters with a volume.
    if (!platform::ResolveDriveName(name, &resolved)) continue;
    std::string line = name;
    // A drive whose size cannot be had is still listed, just without the size.
    std::uint64_t bytes = 0;
    // The size as the dialog's drive list shows it.
    if (platform::GetDriveSize(item, &bytes)) line += "  " + panel_text::FormatDriveSize(bytes).ToUtf8();
    if (platform::IsFixedDrive(item)) line += "  fixed";
    text += line + "\n";
  }
  return text;
}

// Works in stages: declare the options, catch missing values, parse into strings, then read each
// string strictly and check the options against one another. The first fault ends it with a Usage
// result. `options` must come in fresh, because defaults stand for what is not given and metrics
// labels are appended. Some options are bound to its fields directly, so it can be partly filled
// when a result without `run` comes back; use it only when `run` is true.
ParseResult ParseOptions(int argc, const char* const* argv, RunOptions* options) {
  CLI::App app{"Quorlin's memory test, CPU stress and disk read stress, without a desktop.",
               "quorlin-cli"};
  app.footer(
      "Exit status:\n"
      "  0   pass: the run ended with no error found (at its planned end, or by a\n"
      "      signal when it had none)\n"
      "  1   fail: errors found (bad pages, failed reads, CPU errors), whatever ended the run\n"
      "  2   a load could not start, or an output file cannot be used\n"
      "  3   incomplete: no error found, but a signal stopped the run before its\n"
      "      planned end (--duration)\n"
      "  64  bad usage");
  std::string version = VersionText();
  version.pop_back();  // the parser ends it with its own line feed
  app.set_version_flag("--version", version, "Print the program, version, build and commit, and exit");
  bool listDrives = false;
  app.add_flag("--list-drives", listDrives, "Print the drives a --disk can name, with their sizes, and exit");
  app.get_formatter()->column_width(28);

  // Strings, not numbers, so that CLI11 converts nothing and the strict readers decide. The parser
  // holds references to these variables and writes them during parse, so they must live until
  // then. Empty means not given once the check after parsing has passed.
  std::string memoryPatterns, fadeWait, memoryPinning, hugePages;
  std::string memory, wait, memoryPriority, instances, cpu, busy, idle, cpuPriority, duration,
      diskDepth, diskPriority, cpuMethod, slowRead, badBlockSize, diskPasses, smartInterval, smartTimeout;
  bool noSmart = false;
  std::vector<std::string> disks, metricsLabels;
  // Owned by `app`; kept to ask later whether the option was given at all.
  CLI::Option* memoryOption =
      app.add_option("--memory", memory,
                     "Test a locked block of SIZE: MB (2^20 bytes) as a bare number, or with "
                     "K, M, G or T (powers of 1024: 1G is 1024 MB), rounded down to whole MB; "
                     "N% of the available memory (90%); auto: 9/10 of the available memory "
                     "less 64 MB, then 100 MB less until it can be had")
          ->type_name("SIZE|N%|auto");
  app.add_option("--wait", wait, "Seconds between each copy pass and its compare (default 0.0)")
      ->type_name("SEC");
  app.add_option("--memory-priority", memoryPriority,
                 "Test thread priority: normal, below-normal, lowest or idle (default below-normal)")
      ->type_name("PRIORITY");
  app.add_option("--memory-instances", instances,
                 "N blocks of 1/N of the size at once, a thread each, 1.." +
                     std::to_string(kMaxMemoryInstances) + " (default 1)")
      ->type_name("N");
  app.add_option("--memory-patterns", memoryPatterns,
                 "Patterns of each cycle, comma-separated: page, address, inversions, checker, "
                 "fade, or all (default all: page,address,inversions,checker)")
      ->type_name("LIST");
  app.add_option("--memory-pinning", memoryPinning,
                 "on: each tester's thread on a logical processor of its own, a core each while "
                 "there are cores, spread over the NUMA nodes, its block on that node; off: "
                 "wherever the system runs them (default on)")
      ->type_name("on|off");
  app.add_option("--fade-wait", fadeWait, "Seconds the fade pattern waits before each check (default 300)")
      ->type_name("SEC");
  app.add_option("--huge-pages", hugePages,
                 "Large pages for the blocks: auto (only where they cost the start nothing), on "
                 "(wherever the system gives them, even at seconds per GB) or off (default auto)")
      ->type_name("auto|on|off");
  CLI::Option* cpuOption =
      app.add_option("--cpu", cpu, "CPU stress on THREADS workers, 1.." + std::to_string(kCpuMaxThreads))
          ->type_name("THREADS");
  app.add_option("--busy", busy, "Seconds of each busy phase (default 5.0)")->type_name("SEC");
  app.add_option("--idle", idle, "Seconds of each idle phase (default 5.0)")->type_name("SEC");
  app.add_option("--cpu-priority", cpuPriority,
                 "Worker priority: normal, below-normal, lowest or idle (default idle)")
      ->type_name("PRIORITY");
  app.add_option("--cpu-method", cpuMethod,
                 "What the workers compute, every result checked on two CPUs: series (sine "
                 "series) or fma (dense fused multiply-adds; default where the processor has "
                 "AVX2 and FMA)")
      ->type_name("series|fma");
  // Without allow_extra_args(false) a vector option would swallow the arguments that follow. With
  // it each --disk takes one value, and "--disk sda sdb" leaves sdb as an argument not expected.
  // TakeAll keeps the values of repeated options, in order.
  app.add_option("--disk", disks,
                 "Read the raw volume NAME, pass after pass; up to 5 times, slots 1 to 5. "
                 "A drive of --list-drives: \"C:\" (or \\\\.\\C:); on Linux sda, "
                 "/dev/sda or a link to it such as /dev/disk/by-id/...")
      ->type_name("NAME")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--disk-depth", diskDepth,
                 "1 MiB reads in flight on each disk, 1.." +
                     std::to_string(CDiskTester::kMaxReadDepth) + " (default 1: one read at a time)")
      ->type_name("N");
  app.add_option("--disk-priority", diskPriority,
                 "Disk reader priority: normal, below-normal, lowest or idle (default normal; "
                 "below it, a busy machine leaves the disk idle between reads)");
  app.add_option("--slow-read", slowRead,
                 "A disk read that takes at least MS milliseconds is a slow read: listed and "
                 "counted, a warning (default 500)")
      ->type_name("MS");
  // Bound straight to the field, so it is set during the parse, before the later check that a disk
  // was given.
  app.add_flag("--fail-on-slow", options->failOnSlow, "A slow read fails the run (exit status 1)");
  app.add_option("--disk-passes", diskPasses,
                 "End the run once every disk has read N whole passes (with --duration: "
                 "whichever comes first)")
      ->type_name("N");
  app.add_option("--smart-interval", smartInterval,
                 "Seconds between two SMART readings of each disk through smartctl, beside those "
                 "at the start and the end (default 600)")
      ->type_name("SEC");
  app.add_option("--smart-timeout", smartTimeout,
                 "Seconds smartctl may take for one reading before it is ended (default 60)")
      ->type_name("SEC");
  app.add_flag("--no-smart", noSmart, "Do not read the disks' SMART counters");
  app.add_option("--duration", duration,
                 "Run this long: seconds (90), or numbers with d, h, m, s in that order "
                 "(90s, 30m, 1h30m, 2d12h, 1.5h), at most 36500d; default: until interrupted")
      ->type_name("TIME");
  app.add_flag("--stop-on-error", options->stopOnError, "End the run at the first error found");
  app.add_flag("--json", options->json, "JSON Lines on standard output instead of text");
  std::string jsonInterval;
  app.add_option("--json-interval", jsonInterval,
                 "Least seconds between two updates of a load in the JSON Lines and the log "
                 "(default 1; 0: every change); errors, the start and the summary at once")
      ->type_name("SEC");
  app.add_option("--log", options->logPath,
                 "Append the JSON Lines to FILE, synced at every error and at the end")
      ->type_name("FILE");
  app.add_option("--metrics", options->metricsPath,
                 "Prometheus text metrics, FILE rewritten every 5 s and at the end")
      ->type_name("FILE");
  app.add_option("--metrics-label", metricsLabels,
                 "Add the label KEY=\"VALUE\" to every series of --metrics, so two runs on one "
                 "machine stay apart; up to " +
                     std::to_string(kMaxMetricsLabels) + " times")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  app.add_option("--bad-blocks", options->badBlocksPaths,
                 "Write each disk's bad blocks to FILE as badblocks -o does (one block number a "
                 "line), replaced whole as new ones are found; once per --disk, in order")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--bad-block-size", badBlockSize,
                 "Block size of the --bad-blocks lists in bytes, a power of two 512..1048576 "
                 "(default 4096)")
      ->type_name("BYTES");

  // Needs the options declared above, since it looks their names up in `app`, and has to run
  // before parse, which would take a following option as the value.
  const std::string missing = MissingValue(app, argc, argv);
  if (!missing.empty()) return Usage(missing);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError&) {
    // ExtrasError derives from ParseError, so this handler has to stand before the general one or
    // it would never be reached.
    return Usage(NotExpected(app.remaining()));
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version by throwing as well, with exit code 0. Those are answers,
    // not bad usage, so the text is caught in strings and returned for the caller to print.
    if (e.get_exit_code() == 0) {
      std::ostringstream out, err;
      ParseResult result;
      result.exitStatus = app.exit(e, out, err);
      result.out = out.str();
      result.err = err.str();
      return result;
    }
    // The parser's other texts may echo a value too (a flag's "=value").
    bool cut = false;
    // Twice the limit of a single value, as this text holds the parser's own words too. It is
    // escaped here, so the second escaping in Usage changes nothing.
    const std::string text = ShownPart(e.what(), 2 * kMaxShownCharacters, &cut);
    return Usage(cut ? text + "... (cut)" : text);
  }

  // Answered before the values are read: "--list-drives --cpu x" prints the list and never judges
  // the x. Missing values and unknown arguments have been refused by now.
  if (listDrives) {
    ParseResult result;
    result.out = DriveListText();
    return result;
  }

  // Each option with a single text value belongs here. One left out would have an empty value
  // treated as "not given" further down, and its default would be used in silence.
  const std::pair<const char*, const std::string*> values[] = {
      {"--memory", &memory},
      {"--wait", &wait},
      {"--memory-priority", &memoryPriority},
      {"--memory-instances", &instances},
      {"--memory-patterns", &memoryPatterns},
      {"--fade-wait", &fadeWait},
      {"--memory-pinning", &memoryPinning},
      {"--huge-pages", &hugePages},
      {"--cpu", &cpu},
      {"--busy", &busy},
      {"--idle", &idle},
      {"--cpu-priority", &cpuPriority},
      {"--cpu-method", &cpuMethod},
      {"--duration", &duration},
      {"--json-interval", &jsonInterval},
      {"--disk-depth", &diskDepth},
      {"--disk-priority", &diskPriority},
      {"--slow-read", &slowRead},
      {"--disk-passes", &diskPasses},
      {"--smart-interval", &smartInterval},
      {"--smart-timeout", &smartTimeout},
      {"--log", &options->logPath},
      {"--metrics", &options->metricsPath},
      {"--bad-block-size", &badBlockSize},
  };
  // The count tells an empty value from an absent option; the string looks the same for both.
  for (const auto& [name, value] : values)
    if (app.count(name) > 0 && value->empty()) return Usage(EmptyValue(name));
  // Options that repeat are checked value by value, since one empty name may stand among good
  // ones.
  for (const std::string& d : disks)
    if (d.empty()) return Usage(EmptyValue("--disk"));
  for (const std::string& f : options->badBlocksPaths)
    if (f.empty()) return Usage(EmptyValue("--bad-blocks"));
  for (const std::string& l : metricsLabels)
    if (l.empty()) return Usage(EmptyValue("--metrics-label"));

  // The settings of a load only with that load.
  for (const char* name :
       {"--wait", "--memory-priority", "--memory-instances", "--memory-patterns", "--fade-wait",
        "--memory-pinning", "--huge-pages"})
    if (app.count(name) > 0 && memoryOption->count() == 0)
      return Usage(std::string(name) + ": only with --memory");
  for (const char* name : {"--busy", "--idle", "--cpu-priority", "--cpu-method"})
    if (app.count(name) > 0 && cpuOption->count() == 0) return Usage(std::string(name) + ": only with --cpu");

  // Shared by the whole-number options below. It is read only after ParseWholeInt has succeeded:
  // `||` stops at a failure, before the range tests.
  std::int64_t n = 0;
  MemoryOptions& m = options->memory;
  if (memoryOption->count() > 0) {
    m.enabled = true;
    double megabytes = 0.0, percent = 0.0;
    if (memory == "auto") {
      m.autoSize = true;
    } else if (ParsePercent(memory, &percent)) {
      // Of the figure the automatic size starts from, bounded by the memory
      // cgroups on Linux.
      std::uint64_t pages = 0, pageSize = 0;
      if (!platform::GetAvailablePhysicalMemory(&pages, &pageSize))
        return Usage("--memory: " + ShownValue(memory) + ": the available memory is not known here");
      // Multiplied as doubles, so the byte count cannot overflow an integer. For 4194304 pages of
      // 4096 bytes this is 16384 MB; 90% of it is 14745.6, and the share becomes 14745.
      const double available = static_cast<double>(pages) * static_cast<double>(pageSize) / 1048576.0;
      const double share = std::floor(available * percent / 100.0);
      if (share < 1.0)
        return Usage("--memory: " + ShownValue(memory) + " of the available memory is less than 1 MB");
      // Capped before the cast, because converting a double beyond the range of int32 is
      // undefined.
      m.sizeMegabytes = static_cast<std::int32_t>(std::min(share, 2147483647.0));
    } else if (!ParseMegabytes(memory, &megabytes) || std::floor(megabytes) < 1.0 ||
               std::floor(megabytes) > 2147483647.0) {
      return Usage("--memory: " + ShownValue(memory) +
                   " is not a size of 1 MB to 2147483647 MB: MB, or a number with K, M, G or T "
                   "(1G is 1024 MB), N% of the available memory, or auto");
    } else {
      // In range by the test above, which looks at the rounded value: "1023K" rounds down to 0 and
      // is refused, "1536K" becomes 1 MB.
      m.sizeMegabytes = static_cast<std::int32_t>(std::floor(megabytes));
    }
    if (!ReadSecondsOption(wait, &m.waitSeconds)) return Usage(NotSeconds("--wait", wait));
    // Set before the option is read, as ReadPriorityOption leaves it alone when no name was given.
    m.priority = THREAD_PRIORITY_BELOW_NORMAL;
    if (!ReadPriorityOption(memoryPriority, &m.priority))
      return Usage(NotPriority("--memory-priority", memoryPriority));
    if (!instances.empty()) {
      if (!ParseWholeInt(instances, &n) || n < 1 || n > kMaxMemoryInstances)
        return Usage("--memory-instances: " + ShownValue(instances) + " is not a count of 1.." +
                     std::to_string(kMaxMemoryInstances));
      // The cast loses nothing: the range was checked on the 64-bit value.
      m.instances = static_cast<int>(n);
    }
    if (!memoryPatterns.empty() && !ReadPatternList(memoryPatterns, &m.patterns))
      return Usage("--memory-patterns: " + ShownValue(memoryPatterns) +
                   " is not a list of page, address, inversions, checker, fade or all");
    if (!fadeWait.empty() && !ReadSecondsOption(fadeWait, &m.fadeWaitSeconds))
      return Usage(NotSeconds("--fade-wait", fadeWait));
    if (!memoryPinning.empty()) {
      if (memoryPinning != "on" && memoryPinning != "off")
        return Usage("--memory-pinning: " + ShownValue(memoryPinning) + " is not on or off");
      // Reached only with a value given; otherwise the field keeps the default of MemoryOptions.
      // "auto" for the huge pages below likewise changes nothing.
      m.pinned = memoryPinning == "on";
    }
    if (hugePages == "on") {
      m.hugePages = HugePages::kOn;
    } else if (hugePages == "off") {
      m.hugePages = HugePages::kOff;
    } else if (!hugePages.empty() && hugePages != "auto") {
      return Usage("--huge-pages: " + ShownValue(hugePages) + " is not auto, on or off");
    }
    // Integer division gives the whole megabytes of one block: 3 MB over 4 instances is 0 and is
    // refused, 4 over 4 is 1. An automatic size is not known yet, so it cannot be tested here.
    if (!m.autoSize && m.sizeMegabytes / m.instances < 1)
      return Usage("--memory: " + std::to_string(m.sizeMegabytes) + " MB cannot be split into " +
                   std::to_string(m.instances) +
                   " blocks of at least 1 MB");
  }

  CpuOptions& c = options->cpu;
  if (cpuOption->count() > 0) {
    c.enabled = true;
    if (!ParseWholeInt(cpu, &n) || n < 1 || n > kCpuMaxThreads)
      return Usage("--cpu: " + ShownValue(cpu) + " is not a thread count of 1.." +
                   std::to_string(kCpuMaxThreads));
    c.threads = static_cast<int>(n);
    if (!ReadSecondsOption(busy, &c.busySeconds)) return Usage(NotSeconds("--busy", busy));
    if (!ReadSecondsOption(idle, &c.idleSeconds)) return Usage(NotSeconds("--idle", idle));
    // Workers start from idle priority, the tester threads above from below-normal; each load sets
    // its own default before reading the name.
    c.priority = THREAD_PRIORITY_IDLE;
    if (!ReadPriorityOption(cpuPriority, &c.priority))
      return Usage(NotPriority("--cpu-priority", cpuPriority));
    // The processor is asked only when no method was named; a named one is stored as given.
    if (cpuMethod.empty())
      c.method = CpuHasAvx2Fma() ? CpuMethod::kFma : CpuMethod::kSeries;
    else if (cpuMethod == "series")
      c.method = CpuMethod::kSeries;
    else if (cpuMethod == "fma")
      c.method = CpuMethod::kFma;
    else
      return Usage("--cpu-method: " + ShownValue(cpuMethod) + " is not series or fma");
  }

  if (disks.size() > static_cast<std::size_t>(kMaxDisks))
    return Usage("--disk: at most " + std::to_string(kMaxDisks) + " drives, one per slot");
  // Still the names as typed. They are replaced by the resolved spelling near the end, so nothing
  // between may rely on that spelling.
  options->disks = disks;
  if (app.count("--disk-depth") > 0) {
    if (disks.empty()) return Usage("--disk-depth: only with --disk");
    if (!ParseWholeInt(diskDepth, &n) || n < 1 || n > CDiskTester::kMaxReadDepth)
      return Usage("--disk-depth: " + ShownValue(diskDepth) + " is not a count of 1.." +
                   std::to_string(CDiskTester::kMaxReadDepth));
    options->diskDepth = static_cast<std::int32_t>(n);
  }
  if (app.count("--disk-priority") > 0) {
    if (disks.empty()) return Usage("--disk-priority: only with --disk");
    if (!ReadPriorityOption(diskPriority, &options->diskPriority))
      return Usage(NotPriority("--disk-priority", diskPriority));
  }
  // --fail-on-slow is a flag without a value to read, so it needs no more than this; --slow-read
  // goes on to its range check.
  for (const char* name : {"--slow-read", "--fail-on-slow"})
    if (app.count(name) > 0 && disks.empty()) return Usage(std::string(name) + ": only with --disk");
  if (app.count("--slow-read") > 0) {
    if (!ParseWholeInt(slowRead, &n) || n < 1 || n > kMaxSlowReadMs)
      return Usage("--slow-read: " + ShownValue(slowRead) + " is not a number of milliseconds (1.." +
                   std::to_string(kMaxSlowReadMs) + ")");
    options->slowReadMs = static_cast<std::int32_t>(n);
  }

  const std::vector<std::string>& lists = options->badBlocksPaths;
  if (!lists.empty()) {
    if (disks.empty()) return Usage("--bad-blocks: only with --disk");
    // Lists and disks are paired by position, so the counts must match exactly; a disk cannot be
    // left without a file while others have one.
    if (lists.size() != disks.size())
      return Usage("--bad-blocks: give one FILE per --disk, in the same order (" +
                   std::to_string(disks.size()) + (disks.size() == 1 ? " disk, " : " disks, ") +
                   std::to_string(lists.size()) +
                   (lists.size() == 1 ? " file)" : " files)"));
    // Each list is replaced whole when it is written, so two disks sharing a file would wipe out
    // each other's blocks. Names are compared as text, each with those before it; the count is
    // already held to kMaxDisks.
    for (std::size_t i = 0; i < lists.size(); ++i)
      for (std::size_t k = 0; k < i; ++k)
        if (lists[i] == lists[k]) return Usage("--bad-blocks: " + ShownValue(lists[i]) + " is given twice");
  }
  if (app.count("--bad-block-size") > 0) {
    if (lists.empty()) return Usage("--bad-block-size: only with --bad-blocks");
    // A power of two has a single bit set, so clearing the lowest one leaves 0: 4096 & 4095 is 0,
    // while 6144 & 6143 is 4096. Zero would pass that test too, but the lower limit has already
    // refused it.
    if (!ParseWholeInt(badBlockSize, &n) || n < kMinBadBlockBytes || n > kMaxBadBlockBytes ||
        (n & (n - 1)) != 0)
      return Usage("--bad-block-size: " + ShownValue(badBlockSize) +
                   " is not a power of two of 512..1048576 bytes");
    options->badBlockBytes = n;
  }

  if (app.count("--disk-passes") > 0) {
    if (disks.empty()) return Usage("--disk-passes: only with --disk");
    // No upper limit beyond what 64 bits hold, as the count is kept in full width without a cast.
    if (!ParseWholeInt(diskPasses, &n) || n < 1)
      return Usage("--disk-passes: " + ShownValue(diskPasses) + " is not a count of 1 or more");
    options->diskPasses = n;
    // An end the run plans, as --duration's: a signal before it leaves the
    // run incomplete.
    options->plannedEnd = true;
  }
  for (const char* name : {"--smart-interval", "--smart-timeout", "--no-smart"})
    if (app.count(name) > 0 && disks.empty()) return Usage(std::string(name) + ": only with --disk");
  // Asking for no readings and setting their timing contradict each other, so the pair is refused
  // rather than one of them ignored.
  if (noSmart && (app.count("--smart-interval") > 0 || app.count("--smart-timeout") > 0))
    return Usage("--no-smart: not with --smart-interval or --smart-timeout");
  options->smart = !noSmart;
  const std::pair<const char*, const std::string*> smartSeconds[] = {
      {"--smart-interval", &smartInterval}, {"--smart-timeout", &smartTimeout}};
  for (const auto& [name, text] : smartSeconds) {
    if (text->empty()) continue;
    // Read into a local first, because zero passes ReadSecondsOption and must still be refused
    // here; the option's field is written only with a value that passed both tests.
    double seconds = 0.0;
    if (!ReadSecondsOption(*text, &seconds) || seconds <= 0.0)
      return Usage(std::string(name) + ": " + ShownValue(*text) +
                   " is not a positive number of seconds (up to 2147483)");
    (std::string(name) == "--smart-interval" ? options->smartIntervalSeconds : options->smartTimeoutSeconds) =
        seconds;
  }

  if (!duration.empty()) {
    // Unlike the seconds options this takes units, and zero is refused by ParseDuration itself, so
    // only the upper limit is left to check.
    if (!ParseDuration(duration, &options->durationSeconds))
      return Usage("--duration: " + ShownValue(duration) +
                   " is not a duration: seconds, or numbers with units d, h, m, s in that order "
                   "(90, 90s, 1h30m, 2d12h)");
    // Beyond it the run's deadline would not fit the clock.
    if (options->durationSeconds > kMaxDurationSeconds)
      return Usage("--duration: " + ShownValue(duration) + " is longer than the longest run, " +
                   std::to_string(static_cast<long long>(kMaxDurationSeconds / 86400.0)) +
                   "d (100 years)");
    // Set here and for --disk-passes; with neither, the run has no planned end and a signal is its
    // ordinary way to stop.
    options->plannedEnd = true;
  }

  if (!jsonInterval.empty()) {
    // The interval spaces updates in the JSON output, so one of its two destinations must be
    // there. Zero is a valid value and means every change.
    if (!options->json && options->logPath.empty()) return Usage("--json-interval: only with --json or --log");
    if (!ReadSecondsOption(jsonInterval, &options->jsonIntervalSeconds))
      return Usage(NotSeconds("--json-interval", jsonInterval));
  }

  // Last, so that every other fault of the line is told first: each drive
  // as the list spells it, and one that is not there now is no usage.
  for (std::string& d : options->disks) {
    // `d` is a reference into options->disks, so assigning to it replaces the typed name. The
    // order stays the same, which keeps the pairing with the bad-block files.
    std::string drive;
    if (!platform::ResolveDriveName(d, &drive))
      return Usage("--disk: " + ShownValue(d) + " is no drive here (quorlin-cli --list-drives lists them)");
    d = drive;
  }

  if (!metricsLabels.empty()) {
    if (options->metricsPath.empty()) return Usage("--metrics-label: only with --metrics");
    if (metricsLabels.size() > kMaxMetricsLabels)
      return Usage("--metrics-label: at most " + std::to_string(kMaxMetricsLabels) + " labels");
    for (const std::string& label : metricsLabels) {
      // Split at the first '=', so the value may hold more of them: "run=a=b" gives the key "run"
      // and the value "a=b". An empty key or value is passed on for CheckMetricsLabel to judge.
      const std::size_t equals = label.find('=');
      if (equals == std::string::npos)
        return Usage("--metrics-label: " + ShownValue(label) + " is not KEY=VALUE");
      const std::string name = label.substr(0, equals), value = label.substr(equals + 1);
      std::string why;
      if (!CheckMetricsLabel(name, value, &why))
        return Usage("--metrics-label: " + ShownValue(label) + ": " + why);
      // Compares with the labels accepted so far, by key alone: "run=a" and "run=b" collide
      // although the values differ, since a Prometheus series may carry a label name once only.
      for (const auto& [other, otherValue] : options->metricsLabels)
        if (other == name) return Usage("--metrics-label: " + ShownValue(name) + " is given twice");
      options->metricsLabels.emplace_back(name, value);
    }
  }

  // Asked after the other checks, so a faulty or misplaced option gets its own message. "--busy 5"
  // alone is told that it goes only with --cpu.
  if (!m.enabled && !c.enabled && options->disks.empty())
    return Usage("no load asked for: give --memory, --cpu or --disk");

  ParseResult result;
  // The one place where `run` is set; help, version, the drive list and every refusal return
  // without it.
  result.run = true;
  return result;
}

}  // namespace cli
