// The dialog generator (res/gen_dialog.cmake) run on small templates of its
// own: what the Linux layout takes over from the lines as written, and the
// @linux lines it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, where Generate writes a template, runs the generator
// script on it in a separate process and reads back the C++ it produced. Entry then cuts one
// layout's dialog fields out of that text, so the tests compare generated source and never compile
// it.
class DialogGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs that happen at the same time out of each other's
    // files.
    dir = fs::temp_directory_path() / ("quorlin-gen-dialog-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so cleaning up cannot
    // fail a test.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Runs the generator on `body` (after a header defining LABEL and EDIT);
  // true when it succeeds, with the C++ table it wrote in `*cpp`.
  bool Generate(const std::string& body, std::string* cpp) {
    const fs::path tmpl = dir / "small.tmpl";
    // The stream is a temporary that closes at the end of this statement, so the template is fully
    // on disk before the command starts.
    std::ofstream(tmpl) << "#   LABEL  Static   0x50020000  SS_LEFT\n"
                           "#   EDIT   Edit     0x50810080  ES_LEFT\n"
                        << body;
    const fs::path out = dir / "small.cpp";
    // CMake needs the -D settings before -P for the script to see them. The output is discarded,
    // so only the exit status tells success from refusal.
    const std::string command = std::string("\"") + QUORLIN_CMAKE_COMMAND + "\" -DTEMPLATES=" + tmpl.string() +
                                " -DCPP_OUT=" + out.string() + " -DRC_DIR=" + dir.string() +
                                " -DLAYOUT=linux -P \"" + QUORLIN_GEN_DIALOG + "\" >/dev/null 2>&1";
    // On failure *cpp is left untouched.
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream in(out);
    std::ostringstream text;
    text << in.rdbuf();
    *cpp = text.str();
    return true;
  }
  // The index entry of `layout` ("kWindows", "kLinux") without its name and
  // its control table's name.
  static std::string Entry(const std::string& cpp, const std::string& layout) {
    // From {DialogLayout::kLinux, {102, 0, the search after the first brace finds the second, and
    // the text from there up to k_small_ is returned. A missing layout gives an empty string.
    const std::size_t at = cpp.find("{DialogLayout::" + layout + ", {");
    if (at == std::string::npos) return "";
    const std::size_t from = cpp.find('{', at + 1);
    const std::size_t table = cpp.find("k_small_", from);
    return cpp.substr(from, table - from);
  }

  fs::path dir;
};

const char kDialog[] = "DIALOG 102 0 0 200 100 0x90CA00C0 0x00040000 \"Small one\" \"Courier New\" 9 400 0 0\n";

TEST_F(DialogGeneratorTest, WithoutItsOwnDialogLineTheLinuxLayoutTakesEveryFieldOfTheWindowsOne) {
  std::string cpp;
  ASSERT_TRUE(Generate(std::string(kDialog) + "LABEL 1001 \"Name\" 4 4 40 8\n"
                                              "@linux LABEL 1001 \"Name\" 4 4 60 8\n",
                       &cpp));
  const std::string windows = Entry(cpp, "kWindows");
  // Checked first because two missing entries would both be empty and pass as equal below.
  EXPECT_NE(windows.find("102, 0, 0, 200, 100, 0x90CA00C0u, 0x00040000u, L\"Small one\", L\"Courier New\", 9, 400, 0, 0"),
            std::string::npos)
      << windows;
  EXPECT_EQ(Entry(cpp, "kLinux"), windows);
  // The control's own line does differ.
  EXPECT_NE(cpp.find("1001, L\"Name\", 4, 4, 40, 8}"), std::string::npos) << cpp;
  EXPECT_NE(cpp.find("1001, L\"Name\", 4, 4, 60, 8}"), std::string::npos) << cpp;
}

TEST_F(DialogGeneratorTest, ItsOwnDialogLineGivesTheLinuxLayoutItsFields) {
  std::string cpp;
  ASSERT_TRUE(Generate(std::string(kDialog) +
                           "@linux DIALOG 102 0 0 236 100 0x90CA00C0 0x00040000 \"Small\" \"Courier New\" 10 700 1 0\n"
                           "LABEL 1001 \"Name\" 4 4 40 8\n",
                       &cpp));
  EXPECT_NE(Entry(cpp, "kLinux").find("102, 0, 0, 236, 100, 0x90CA00C0u, 0x00040000u, L\"Small\", L\"Courier New\", 10, 700, 1, 0"),
            std::string::npos)
      << cpp;
  // The @linux line must not leak into the Windows entry, which keeps its width of 200.
  EXPECT_NE(Entry(cpp, "kWindows").find("200, 100"), std::string::npos) << cpp;
}

struct Refused {
  const char* name;
  const char* body;
};

TEST_F(DialogGeneratorTest, RefusesAnAtLinuxLineThatIsNotTheLineAboveAgain) {
  // Each body breaks the match in one respect only: the id, the control kind or the layout tag.
  const Refused cases[] = {
      {"another id", "LABEL 1001 \"Name\" 4 4 40 8\n@linux LABEL 1002 \"Name\" 4 4 60 8\n"},
      {"another kind", "LABEL 1001 \"Name\" 4 4 40 8\n@linux EDIT 1001 \"Name\" 4 4 60 8\n"},
      {"another build", "LABEL 1001 \"Name\" 4 4 40 8\n@windows LABEL 1001 \"Name\" 4 4 60 8\n"},
  };
  for (const Refused& c : cases) {
    std::string cpp;
    // Generate returns false for any failing command, so this means a refusal only as long as the
    // tests above show that the same setup works.
    EXPECT_FALSE(Generate(std::string(kDialog) + c.body, &cpp)) << c.name;
  }
}

}  // namespace
