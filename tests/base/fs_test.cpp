#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/fs_files.h"
#include "base/text.h"
#include "sandbox.h"

namespace sg {
namespace {

// An unnamed file leaves nothing in its folder; a part of it goes to a file (the
// system's copy) or a pipe (through a buffer), and a part it does not have is refused.
TEST(Fs, UnnamedFileAndCopiedRanges) {
  test::Sandbox box;
  const int from = fs::CreateUnnamed(box.Path());
  ASSERT_GE(from, 0);
  EXPECT_TRUE(fs::ListDir(box.Path()).empty());
  std::string bytes;
  for (int i = 0; bytes.size() < 200000; ++i) bytes += std::to_string(i) + ",";
  ASSERT_TRUE(fs::WriteAll(from, bytes));
  struct Row {
    const char* name;
    bool pipe;
    std::uint64_t offset, n;
    bool ok;
  };
  for (const Row& r : {Row{"file", false, 3, 150000, true}, Row{"pipe", true, 7, 60000, true},
                       Row{"past the end", false, bytes.size() - 10, 11, false}}) {
    SCOPED_TRACE(r.name);
    int fds[2] = {-1, -1};
    const int to = r.pipe ? (::pipe(fds) == 0 ? fds[1] : -1) : fs::CreateForWriting(box / "to");
    ASSERT_GE(to, 0);
    ASSERT_TRUE(fs::WriteAll(to, "<"));
    EXPECT_EQ(fs::CopyRange(from, r.offset, r.n, to), r.ok);
    std::string got;
    if (r.pipe) {
      ::close(fds[1]);
      char piece[4096];
      for (ssize_t n; (n = ::read(fds[0], piece, sizeof piece)) > 0;) got.append(piece, static_cast<std::size_t>(n));
      ::close(fds[0]);
    } else {
      fs::Close(to);
      got = fs::ReadWhole(box / "to").value_or("");
    }
    if (r.ok) {
      EXPECT_TRUE(got == "<" + bytes.substr(r.offset, r.n)) << got.size();
    }
  }
  fs::Close(from);
}

TEST(Fs, WriteReadDeleteWithBothSeparators) {
  test::Sandbox box;
  std::string dir = box.Path() + "\\a\\b/c";
  ASSERT_TRUE(fs::MakeDirs(dir));
  EXPECT_TRUE(fs::IsDirectory(box / "a/b/c"));
  std::string file = dir + "\\x.txt";
  ASSERT_TRUE(fs::WriteWhole(file, std::string("a\0b", 3)));
  EXPECT_EQ(*fs::ReadWhole(file), std::string("a\0b", 3));
  EXPECT_TRUE(fs::WriteWhole(file, ""));
  EXPECT_EQ(*fs::ReadWhole(file), "");
  EXPECT_TRUE(fs::Delete(file));
  EXPECT_FALSE(fs::Exists(file));
  EXPECT_FALSE(fs::ReadWhole(file).has_value());
  EXPECT_FALSE(fs::ReadWhole(dir).has_value());  // a folder is not a file
  EXPECT_FALSE(fs::WriteWhole(dir, "x"));        // nor is it replaced by one
}

TEST(Fs, GbkNamesBecomeUtf8OnDisk) {
  test::Sandbox box;
  std::string name = box.Path() + "/" + G("中文.html");
  ASSERT_TRUE(fs::WriteWhole(name, "x"));
  EXPECT_EQ(::access((box.Path() + "/中文.html").c_str(), F_OK), 0);
  auto listed = fs::ListDir(box.Path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], G("中文.html"));
  // Every level of a made folder carries its own name, the last one included.
  ASSERT_TRUE(fs::MakeDirs(box.Path() + "/" + G("网站\\目录")));
  EXPECT_TRUE(fs::IsDirectory(box.Path() + "/" + G("网站/目录")));
  EXPECT_EQ(::access((box.Path() + "/网站/目录").c_str(), F_OK), 0);
}

TEST(Fs, WriteReplacesSymlinkInsteadOfFollowingIt) {
  test::Sandbox box;
  std::string outside = box / "outside.txt";
  ASSERT_TRUE(fs::WriteWhole(outside, "keep"));
  ASSERT_EQ(::symlink(outside.c_str(), (box / "link.txt").c_str()), 0);
  ASSERT_TRUE(fs::WriteWhole(box / "link.txt", "new"));
  EXPECT_EQ(*fs::ReadWhole(outside), "keep");
  EXPECT_EQ(*fs::ReadWhole(box / "link.txt"), "new");
  ASSERT_TRUE(fs::MakeDirs(box / "site"));
  ASSERT_EQ(::symlink("/tmp", (box / "site/evil").c_str()), 0);
  EXPECT_TRUE(fs::HasSymlinkBetween(box / "site", box / "site/evil/x/y"));
  EXPECT_FALSE(fs::HasSymlinkBetween(box / "site", box / "site/ok/x"));
}

TEST(Fs, NameWithNoRoomForTheTemporarySuffixIsWrittenWhole) {
  test::Sandbox box;
  const std::string name = box / std::string(250, 'n');  // 255 bytes is the longest name
  ASSERT_TRUE(fs::WriteWhole(name, "first"));
  ASSERT_TRUE(fs::WriteWhole(name, "second"));
  EXPECT_EQ(*fs::ReadWhole(name), "second");
  EXPECT_EQ(fs::ListDir(box.Path()).size(), 1u);  // no temporary file left beside it
}

TEST(Fs, AFailedWriteCarriesTheSystemsErrorAndText) {
  test::Sandbox box;
  ASSERT_TRUE(fs::MakeDirs(box / "folder"));
  ASSERT_TRUE(fs::WriteWhole(box / "file", "x"));
  struct Row {
    const char* target;
    int code;
    const char* text;
  };
  for (const Row& r : {Row{"missing/a.html", ENOENT, "No such file or directory"},
                       Row{"folder", EISDIR, "Is a directory"}, Row{"file/a.html", ENOTDIR, "Not a directory"}}) {
    EXPECT_FALSE(fs::WriteWhole(box / r.target, "bytes")) << r.target;
    const SysError e = fs::LastSysError();
    EXPECT_EQ(e.code, r.code) << r.target;
    EXPECT_EQ(e.text, r.text) << r.target;
  }
}

TEST(Fs, AShownPathKeepsABackslashThatIsATrailByte) {
  EXPECT_EQ(fs::ShownPath("C:\\site\\\x81\x5C\\a.html"), "C:/site/\x81\x5C/a.html");
}

// The half-written files of a run that was killed go at the next start: only names of
// our own pattern, of a process that no longer runs, never beyond a symbolic link.
TEST(Fs, LeftoverTemporariesOfAKilledRunAreRemoved) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);  // its number names a process that no longer runs
  const std::string dead = ".sgtmp" + std::to_string(gone) + "_";
  const std::string mine = ".sgtmp" + std::to_string(::getpid()) + "_";
  test::Sandbox box;
  namespace stdfs = std::filesystem;
  stdfs::create_directories(box / "site/a/b");
  stdfs::create_directories(box / "outside");
  stdfs::create_directory_symlink(box / "outside", box / "site/link");
  struct Row {
    std::string file;
    bool removed;
  };
  const Row rows[] = {
      {"site/huge.bin" + dead + "3", true},
      {"site/a/b/page.html" + dead + "12", true},
      {"site/a/" + dead + "0", true},  // a long name's temporary file
      {"site/a/f.html" + dead + "folder", true},
      {"site/a/page.html" + mine + "4", false},  // this process writes it now
      {"site/a/notes.sgtmp", false},
      {"site/a/x.sgtmp" + std::to_string(gone) + "_A", false},
      {"site/a/x.sgtmp_1", false},
      {"site/a/b/page.html", false},
      {"outside/o.html" + dead + "1", false},  // reached only through the link
  };
  for (const Row& row : rows) std::ofstream(box / row.file) << "x";
  EXPECT_EQ(fs::RemoveLeftoverTemporaries(box / "site"), 4u);
  for (const Row& row : rows) EXPECT_EQ(!stdfs::exists(box / row.file), row.removed) << row.file;
  EXPECT_EQ(fs::RemoveLeftoverTemporaries(box / "missing"), 0u);
}

}  // namespace
}  // namespace sg
