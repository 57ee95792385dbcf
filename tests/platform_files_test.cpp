// The output files' primitives on both builds: what may be replaced whole,
// the new file that is never made through a link, and the log that is
// opened only on a regular file or a terminal, without waiting, and that
// tells when it has been deleted.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/contained_child.h"
#endif

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = fs::temp_directory_path() / (std::string("quorlin_files_") + info->name());
    std::error_code ec;
    fs::remove_all(m_dir, ec);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  // A link at `name` to `to`; false where the system gives none (Wine
  // without the right).
  bool Link(const std::string& name, const std::string& to) {
    std::error_code ec;
    fs::create_symlink(to, Path(name), ec);
    return !ec;
  }
  int Entries() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(m_dir)) {
      (void)e;
      ++n;
    }
    return n;
  }
  fs::path m_dir;
};

TEST_F(FilesTest, OnlyNothingOrARegularFileMayBeReplaced) {
  WriteText(Path("regular.prom"), "old\n");
  fs::create_directory(Path("folder"));
  const bool links = Link("link.prom", Path("regular.prom")) && Link("dangling.prom", Path("nowhere"));
  const struct {
    std::string path;
    bool replaceable;
    const char* says;  // part of the reason
  } cases[] = {
      {Path("missing.prom"), true, ""},
      {Path("regular.prom"), true, ""},
      {Path("folder"), false, "folder"},
      {Path("folder") + "/", false, "folder"},
      {Path("link.prom"), false, "link"},
      {Path("dangling.prom"), false, "link"},
  };
  for (const auto& c : cases) {
    if (!links && std::string(c.says) == "link") continue;
    std::string error;
    EXPECT_EQ(platform::CheckReplaceable(c.path, &error), c.replaceable) << c.path;
    if (!c.replaceable) {
      EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
      EXPECT_NE(error.find(c.path.substr(0, c.path.size() - 1)), std::string::npos) << error;
    }
  }
}

// The new file appears beside the target under a hidden name that does not
// end as the target's does, replaces the target whole, and is gone when
// given up.
TEST_F(FilesTest, ANewFileBesideTheTargetReplacesItWholeOrLeavesNothing) {
  const std::string target = Path("quorlin.prom");
  WriteText(target, "old\n");
  {
    platform::ReplacementFile file;
    std::string error;
    ASSERT_TRUE(file.Create(target, &error)) << error;
    const fs::path made(file.path());
    EXPECT_EQ(made.parent_path(), m_dir);
    EXPECT_EQ(made.filename().string().rfind(".quorlin.prom.tmp-", 0), 0u) << made;
    EXPECT_NE(made.extension(), ".prom");
    ASSERT_TRUE(file.WriteSynced("new\n", &error)) << error;
    EXPECT_EQ(ReadAll(made), "new\n");
    EXPECT_EQ(ReadAll(target), "old\n");
    ASSERT_TRUE(file.RenameOverTarget(&error)) << error;
  }
  EXPECT_EQ(ReadAll(target), "new\n");
  EXPECT_EQ(Entries(), 1);
  {
    platform::ReplacementFile file;
    std::string error;
    ASSERT_TRUE(file.Create(target, &error)) << error;
    ASSERT_TRUE(file.WriteSynced("given up\n", &error)) << error;
  }
  EXPECT_EQ(ReadAll(target), "new\n");
  EXPECT_EQ(Entries(), 1) << "the file given up is removed";
}

// Two new files for one target at once get two names.
TEST_F(FilesTest, EachNewFileHasANameOfItsOwn) {
  platform::ReplacementFile a, b;
  std::string error;
  ASSERT_TRUE(a.Create(Path("quorlin.prom"), &error)) << error;
  ASSERT_TRUE(b.Create(Path("quorlin.prom"), &error)) << error;
  EXPECT_NE(a.path(), b.path());
}

// Whatever is at the name already, a link above all, is left as it is, and
// what a link points to is neither written, truncated nor made.
TEST_F(FilesTest, ANewFileIsNeverMadeThroughALinkOrOverAFile) {
  const std::string victim = Path("victim");
  WriteText(victim, "precious\n");
  WriteText(Path("taken"), "someone's\n");
  if (!Link("link", victim) || !Link("dangling", Path("made-through-link")))
    GTEST_SKIP() << "no symbolic links here";
  for (const char* name : {"link", "dangling", "taken"}) {
    platform::ReplacementFile file;
    std::string error;
    EXPECT_FALSE(file.CreateAt(Path("quorlin.prom"), Path(name), &error)) << name;
    EXPECT_NE(error.find("quorlin.prom"), std::string::npos) << error;
    EXPECT_FALSE(file.WriteSynced("metrics\n", &error));
    EXPECT_FALSE(file.RenameOverTarget(&error));
  }
  EXPECT_EQ(ReadAll(victim), "precious\n");
  EXPECT_EQ(ReadAll(Path("taken")), "someone's\n");
  EXPECT_FALSE(fs::exists(Path("made-through-link")));
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_FALSE(fs::exists(Path("quorlin.prom")));
}

// A link renamed over is replaced itself: what it pointed to stays.
TEST_F(FilesTest, RenamingOverALinkReplacesTheLinkNotItsTarget) {
  const std::string victim = Path("victim");
  WriteText(victim, "precious\n");
  if (!Link("quorlin.prom", victim)) GTEST_SKIP() << "no symbolic links here";
  platform::ReplacementFile file;
  std::string error;
  ASSERT_TRUE(file.Create(Path("quorlin.prom"), &error)) << error;
  ASSERT_TRUE(file.WriteSynced("metrics\n", &error)) << error;
  ASSERT_TRUE(file.RenameOverTarget(&error)) << error;
  EXPECT_FALSE(fs::is_symlink(Path("quorlin.prom")));
  EXPECT_EQ(ReadAll(Path("quorlin.prom")), "metrics\n");
  EXPECT_EQ(ReadAll(victim), "precious\n");
}

TEST_F(FilesTest, TheLogAppendsToARegularFileAndRefusesAFolder) {
  const std::string path = Path("run.jsonl");
  WriteText(path, "earlier\n");
  platform::AppendFile log;
  std::string error;
  ASSERT_TRUE(log.Open(path, &error)) << error;
  EXPECT_FALSE(log.IsTerminal());
  EXPECT_EQ(log.Write("later\n", 6, &error), 6u) << error;
  EXPECT_TRUE(log.Sync(&error)) << error;
  EXPECT_EQ(ReadAll(path), "earlier\nlater\n");

  fs::create_directory(Path("folder"));
  platform::AppendFile folder;
  EXPECT_FALSE(folder.Open(Path("folder"), &error));
  EXPECT_NE(error.find(Path("folder")), std::string::npos) << error;
  EXPECT_FALSE(folder.IsOpen());
}

// Deleted while open: the file has no name left, which the log tells so
// that it can make a new one.
TEST_F(FilesTest, TheLogTellsWhenItsFileHasBeenDeleted) {
  const std::string path = Path("run.jsonl");
  platform::AppendFile log;
  std::string error;
  ASSERT_TRUE(log.Open(path, &error)) << error;
  EXPECT_FALSE(log.Removed());
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) GTEST_SKIP() << "an open file cannot be deleted here: " << ec.message();
  // Windows keeps the name of a deleted file until its last handle closes
  // and tells the deletion as pending; Wine keeps the name and tells
  // nothing.
  if (fs::exists(path) && !log.Removed())
    GTEST_SKIP() << "this system keeps a deleted open file as it was and does not tell it";
  EXPECT_TRUE(log.Removed());
}

// Made anew after a deletion, the log follows a link at its path only if
// the path was one at the first open: a link planted in the deleted file's
// place is refused, and what it points to is left alone.
TEST_F(FilesTest, TheLogMadeAnewNeverFollowsALinkPlantedInItsPlace) {
  const std::string victim = Path("victim");
  WriteText(victim, "precious\n");
  const std::string path = Path("run.jsonl");
  platform::AppendFile log;
  std::string error;
  ASSERT_TRUE(log.Open(path, &error)) << error;
  std::error_code ec;
  fs::remove(path, ec);
  if (ec || fs::exists(path)) GTEST_SKIP() << "an open file cannot be deleted here";
  if (!Link("run.jsonl", victim)) GTEST_SKIP() << "no symbolic links here";
  EXPECT_FALSE(log.Reopen(&error));
  EXPECT_NE(error.find("link"), std::string::npos) << error;
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(log.Write("line\n", 5, &error), 0u);
  EXPECT_EQ(ReadAll(victim), "precious\n");

  // The user's own link is followed, at the first open and after.
  fs::remove(path);
  ASSERT_TRUE(Link("mine.jsonl", Path("target.jsonl")));
  platform::AppendFile mine;
  ASSERT_TRUE(mine.Open(Path("mine.jsonl"), &error)) << error;
  fs::remove(Path("target.jsonl"));
  ASSERT_TRUE(mine.Reopen(&error)) << error;
  EXPECT_EQ(mine.Write("line\n", 5, &error), 5u) << error;
  EXPECT_EQ(ReadAll(Path("target.jsonl")), "line\n");
}

#ifndef _WIN32
// What is neither a regular file nor a terminal is refused at once: a FIFO
// with or without a reader (opening it for writing would wait for one), a
// character device other than a terminal.
TEST_F(FilesTest, TheLogRefusesAFifoAndADeviceAtOnceAndTakesATerminal) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod(Path("null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  }
  // A reader that comes after 3 s ends a wait in open, should there be one.
  std::atomic<bool> done{false};
  std::thread lateReader([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done.load()) return;
    const int fd = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (fd >= 0) ::close(fd);
  });
  for (const char* name : {"fifo", "null"}) {
    if (!root && std::string(name) == "null") continue;
    platform::AppendFile log;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(log.Open(Path(name), &error)) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << name;
    EXPECT_NE(error.find(Path(name)), std::string::npos) << error;
    EXPECT_NE(error.find("not a regular file or a terminal"), std::string::npos) << error;
  }
  done.store(true);
  lateReader.join();
  // A reader waiting on the FIFO does not make it a file.
  const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  platform::AppendFile log;
  std::string error;
  EXPECT_FALSE(log.Open(Path("fifo"), &error));
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(Path("fifo")));
  if (root) {
    EXPECT_TRUE(fs::is_character_file(Path("null")));
  }
  if (!root) GTEST_SKIP() << "the device node needs root; the FIFO was checked";

  int master = -1, slave = -1;
  char name[128] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
  platform::AppendFile terminal;
  EXPECT_TRUE(terminal.Open(name, &error)) << error;
  EXPECT_TRUE(terminal.IsTerminal());
  EXPECT_EQ(terminal.Write("line\n", 5, &error), 5u) << error;
  EXPECT_TRUE(terminal.Sync(&error)) << "a terminal has nothing to sync: " << error;
  EXPECT_FALSE(terminal.Removed());
  terminal.Close();
  ::close(slave);
  ::close(master);
}

// Where the FIFO may only be written to (no right to read it), the open is
// write-only, and that one must not wait for a reader either.
TEST_F(FilesTest, TheLogRefusesAFifoItMayOnlyWriteToAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving up the right to override file modes needs root";
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0200), 0);
  ASSERT_EQ(::chmod(fifo.c_str(), 0200), 0);
  const contained::Outcome outcome = contained::Run(nullptr, [&]() -> std::string {
    if (!contained::DropCapability(CAP_DAC_OVERRIDE) || !contained::DropCapability(CAP_DAC_READ_SEARCH))
      return "cannot drop the capabilities";
    ::alarm(5);  // a wait in open ends the child
    platform::AppendFile log;
    std::string error;
    if (log.Open(fifo, &error)) return "opened";
    if (error.find("FIFO") == std::string::npos) return "refused for another reason: " + error;
    return "";
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// A FIFO or a device where the file would be replaced is refused too, and
// so is a link to either.
TEST_F(FilesTest, AFifoOrADeviceIsNotReplaceable) {
  ASSERT_EQ(::mkfifo(Path("fifo.prom").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(Path("fifo.prom").c_str(), Path("to-fifo.prom").c_str()), 0);
  std::string error;
  EXPECT_FALSE(platform::CheckReplaceable(Path("fifo.prom"), &error));
  EXPECT_NE(error.find("FIFO"), std::string::npos) << error;
  EXPECT_FALSE(platform::CheckReplaceable(Path("to-fifo.prom"), &error));
  if (::geteuid() != 0) GTEST_SKIP() << "the device node needs root";
  ASSERT_EQ(::mknod(Path("full").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
  EXPECT_FALSE(platform::CheckReplaceable(Path("full"), &error));
  EXPECT_NE(error.find("character device"), std::string::npos) << error;
}
#endif

}  // namespace
