// The files a Linux install adds beside the programs: manual pages that the
// linters pass and that name every option quorlin-cli --help lists, a desktop
// entry that desktop-file-validate passes, and the hicolor icons in every
// size, all where `cmake --install` puts them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

struct Ran {
  int status = -1;  // exit status, -1 when it did not exit
  std::string output;  // standard output and error together
};

// Runs a shell command line, its output gathered.
Ran RunCommand(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

bool OnPath(const std::string& tool) { return RunCommand("command -v " + tool).status == 0; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Width and height from a PNG's header; false when it is none.
bool PngSize(const std::string& path, unsigned* width, unsigned* height) {
  const std::string b = Slurp(path);
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0 || b.compare(12, 4, "IHDR") != 0)
    return false;
  auto be32 = [&](std::size_t at) {
    return (unsigned(static_cast<unsigned char>(b[at])) << 24) | (unsigned(static_cast<unsigned char>(b[at + 1])) << 16) |
           (unsigned(static_cast<unsigned char>(b[at + 2])) << 8) | unsigned(static_cast<unsigned char>(b[at + 3]));
  };
  *width = be32(16);
  *height = be32(20);
  return true;
}

const char* const kPages[] = {"quorlin-cli.1", "quorlin.1"};
const unsigned kIconSizes[] = {16, 32, 48, 64, 128, 256};

// ---- the manual pages

struct LintCase {
  const char* name;
  const char* tool;
  std::string command;  // the page's path follows
};

void PrintTo(const LintCase& c, std::ostream* os) { *os << c.name; }

class ManPageLintTest : public ::testing::TestWithParam<LintCase> {};

// Each page, as configured for this build, passes the linter with not one
// message: mandoc's warnings and errors, groff's every warning.
TEST_P(ManPageLintTest, EveryPagePassesWithoutAMessage) {
  const LintCase& c = GetParam();
  if (!OnPath(c.tool)) GTEST_SKIP() << c.tool << " is not installed (scripts/setup.sh installs it)";
  for (const char* page : kPages) {
    SCOPED_TRACE(page);
    const std::string path = std::string(QUORLIN_MAN_DIR) + "/" + page;
    ASSERT_TRUE(IsFile(path)) << path;
    const Ran ran = RunCommand(c.command + " '" + path + "'");
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.output, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Man, ManPageLintTest,
    ::testing::Values(LintCase{"Mandoc", "mandoc", "mandoc -T lint -W warning"},
                      LintCase{"Groff", "groff", "groff -ww -z -man"}),
    [](const auto& info) { return std::string(info.param.name); });

// The options of quorlin-cli --help, as "--name" (and "-h").
std::set<std::string> HelpOptions() {
  std::set<std::string> options;
  const Ran ran = RunCommand(std::string("'") + QUORLIN_CLI + "' --help");
  std::istringstream lines(ran.output);
  const std::regex option(R"(^\s+(-h,)?(--[a-z0-9][a-z0-9-]*))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, option)) continue;
    if (m[1].matched) options.insert("-h");
    options.insert(m[2]);
  }
  return options;
}

// The options a page describes: those of its tagged paragraphs' heads (the
// line after each .TP), "\-" read as "-".
std::set<std::string> PageOptions(const std::string& source) {
  std::set<std::string> options;
  std::istringstream lines(source);
  const std::regex option(R"((^|[^a-z0-9\\-])((\\-)+[a-z0-9](\\-|[a-z0-9])*))");
  bool head = false;
  for (std::string line; std::getline(lines, line);) {
    if (head) {
      for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
        std::string name = (*it)[2];
        for (std::size_t at; (at = name.find("\\-")) != std::string::npos;) name.replace(at, 2, "-");
        options.insert(name);
      }
    }
    head = line.rfind(".TP", 0) == 0;
  }
  return options;
}

TEST(ManPage, DescribesEveryOptionOfTheHelp) {
  const std::set<std::string> help = HelpOptions();
  ASSERT_GT(help.size(), 15u) << "quorlin-cli --help lists too few options";
  ASSERT_TRUE(help.count("--memory") && help.count("--disk") && help.count("--help"));
  const std::set<std::string> page = PageOptions(Slurp(std::string(QUORLIN_MAN_DIR) + "/quorlin-cli.1"));
  for (const std::string& o : help) EXPECT_TRUE(page.count(o)) << "quorlin-cli.1 does not describe " << o;
  // A name cut short ("--disk" in the head of "--disk-depth") counts for nothing.
  EXPECT_FALSE(page.count("--dis"));
}

// And the other way round: every option the page describes is one of the
// program's, so a renamed or dropped option does not live on in the page.
TEST(ManPage, DescribesNoOptionTheProgramLacks) {
  const std::set<std::string> help = HelpOptions();
  ASSERT_TRUE(help.count("--memory"));
  const std::set<std::string> page = PageOptions(Slurp(std::string(QUORLIN_MAN_DIR) + "/quorlin-cli.1"));
  for (const std::string& o : page)
    EXPECT_TRUE(help.count(o)) << "quorlin-cli.1 describes " << o << ", which --help lacks";
}

// The page's exit statuses are those quorlin-cli --help names, and more.
TEST(ManPage, ListsTheExitStatusesTheHelpNames) {
  const std::string source = Slurp(std::string(QUORLIN_MAN_DIR) + "/quorlin-cli.1");
  const std::size_t section = source.find(".SH EXIT STATUS");
  ASSERT_NE(section, std::string::npos);
  const std::string statuses = source.substr(section, source.find(".SH", section + 3) - section);
  for (const char* status : {"0", "1", "2", "3", "64"})
    EXPECT_NE(statuses.find(std::string(".TP\n.B ") + status + "\n"), std::string::npos) << status;
  const Ran ran = RunCommand(std::string("'") + QUORLIN_CLI + "' --help");
  const std::regex named(R"(\b([0-9]+) [a-z])");
  const std::string firstLines = ran.output.substr(0, ran.output.find("Usage:"));
  for (std::sregex_iterator it(firstLines.begin(), firstLines.end(), named), end; it != end; ++it)
    EXPECT_NE(statuses.find(".TP\n.B " + (*it)[1].str() + "\n"), std::string::npos)
        << "--help names exit status " << (*it)[1] << ", the page does not";
}

TEST(ManPage, CarriesThisBuildsVersion) {
  for (const char* page : kPages) {
    const std::string source = Slurp(std::string(QUORLIN_MAN_DIR) + "/" + page);
    EXPECT_EQ(source.find('@'), std::string::npos) << page << ": a placeholder left";
    EXPECT_NE(source.find(std::string("\"Quorlin ") + QUORLIN_VERSION + "\""), std::string::npos) << page;
  }
}

// ---- the desktop entry

TEST(DesktopEntry, PassesDesktopFileValidateWithoutAHint) {
  if (!OnPath("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils; scripts/setup.sh installs it)";
  const Ran ran = RunCommand(std::string("desktop-file-validate '") + QUORLIN_SOURCE_DIR + "/res/quorlin.desktop'");
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output, "");  // not even a hint, such as two main categories
}

// ---- cmake --install

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir();
    installed_ = new Ran(RunCommand(std::string("'") + QUORLIN_CMAKE + "' --install '" + QUORLIN_BUILD_DIR +
                             "' --prefix '" + prefix_->path() + "'"));
  }
  static void TearDownTestSuite() {
    delete installed_;
    delete prefix_;
  }
  void SetUp() override {
    ASSERT_FALSE(prefix_->path().empty());
    ASSERT_EQ(installed_->status, 0) << installed_->output;
  }
  static std::string Path(const std::string& relative) { return prefix_->File(relative); }

  static TempDir* prefix_;
  static Ran* installed_;
};
TempDir* InstallTest::prefix_ = nullptr;
Ran* InstallTest::installed_ = nullptr;

TEST_F(InstallTest, ProgramsAndManualPages) {
  EXPECT_TRUE(IsFile(Path("bin/quorlin-cli")));
  if (QUORLIN_HAS_DIALOG) {
    EXPECT_TRUE(IsFile(Path("bin/quorlin")));
  }
  for (const char* page : kPages) {
    const std::string path = Path(std::string("share/man/man1/") + page);
    if (!QUORLIN_HAS_DIALOG && std::string(page) == "quorlin.1") {
      EXPECT_FALSE(IsFile(path)) << "the dialog's page without the dialog";
      continue;
    }
    ASSERT_TRUE(IsFile(path)) << path;
    EXPECT_EQ(Slurp(path), Slurp(std::string(QUORLIN_MAN_DIR) + "/" + page));
  }
  if (OnPath("mandoc")) {
    // man finds the page by its name in the installed tree.
    const Ran shown = RunCommand("MANPATH='" + Path("share/man") + "' man -P cat quorlin-cli");
    if (shown.status == 0) {
      EXPECT_NE(shown.output.find("--disk-passes"), std::string::npos) << shown.output.substr(0, 400);
    }
  }
}

TEST_F(InstallTest, DesktopEntryAndHicolorIconsOfEverySize) {
  if (!QUORLIN_HAS_DIALOG) GTEST_SKIP() << "this build has no dialog";
  const std::string entry = Path("share/applications/quorlin.desktop");
  ASSERT_TRUE(IsFile(entry));
  EXPECT_EQ(Slurp(entry), Slurp(std::string(QUORLIN_SOURCE_DIR) + "/res/quorlin.desktop"));
  for (unsigned size : kIconSizes) {
    SCOPED_TRACE(testing::Message() << size << " px");
    const std::string icon =
        Path("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/quorlin.png");
    unsigned w = 0, h = 0;
    ASSERT_TRUE(PngSize(icon, &w, &h)) << icon;
    EXPECT_EQ(w, size);
    EXPECT_EQ(h, size);
  }
}

}  // namespace
