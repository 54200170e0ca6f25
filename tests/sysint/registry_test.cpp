#include "sysint/registry.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "sandbox.h"

namespace sg::sysint {
namespace {

TEST(Registry, TypedValuesRoundTripThroughTheFile) {
  test::Sandbox box;
  const std::string file = box / "cfg/registry.txt";
  const std::string binary("\x00\x01%\n\t\xff", 6);
  {
    FileRegistry reg(file);
    EXPECT_TRUE(RegWrite(reg, RegRoot::CurrentUser, "Software\\A\\B\\Text", RegSz("127.0.0.1:8888")));
    EXPECT_TRUE(RegWrite(reg, RegRoot::LocalMachine, "Software\\A\\B\\Num", RegDword(10001)));
    EXPECT_TRUE(RegWrite(reg, RegRoot::CurrentUser, "Software\\A\\B\\Bin\tary", RegBinary(binary)));
    EXPECT_TRUE(reg.SetValue(RegRoot::ClassesRoot, ".css", "Content Type", RegSz("text/css")));
  }
  FileRegistry reg(file);
  auto text = reg.GetValue(RegRoot::CurrentUser, "software\\a\\b", "TEXT");  // case does not matter
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, RegType::Sz);
  EXPECT_EQ(text->data, std::string("127.0.0.1:8888\0", 15));  // REG_SZ keeps its terminating zero
  EXPECT_EQ(RegReadText(reg, RegRoot::CurrentUser, "Software\\A\\B\\Text"), "127.0.0.1:8888");
  auto num = reg.GetValue(RegRoot::LocalMachine, "Software\\A\\B", "Num");
  ASSERT_TRUE(num);
  EXPECT_EQ(num->data, std::string("\x11\x27\x00\x00", 4));
  EXPECT_EQ(DwordOf(*num), 10001u);
  EXPECT_EQ(reg.GetValue(RegRoot::CurrentUser, "Software\\A\\B", "Bin\tary"), RegBinary(binary));
  EXPECT_EQ(RegReadText(reg, RegRoot::ClassesRoot, ".css\\Content Type"), "text/css");
  // Roots are separate, and writing a value created its parent keys.
  EXPECT_FALSE(reg.GetValue(RegRoot::LocalMachine, "Software\\A\\B", "Text"));
  EXPECT_TRUE(reg.KeyExists(RegRoot::CurrentUser, "Software\\A"));
}

TEST(Registry, DeleteTakesTheValueElseAKeyWithoutSubKeys) {
  FileRegistry reg("");
  RegWrite(reg, RegRoot::CurrentUser, "K\\Sub\\V", RegDword(1));
  EXPECT_TRUE(RegDelete(reg, RegRoot::CurrentUser, "K\\Sub\\V"));
  EXPECT_FALSE(reg.GetValue(RegRoot::CurrentUser, "K\\Sub", "V"));
  EXPECT_FALSE(RegDelete(reg, RegRoot::CurrentUser, "K\\Sub\\V"));  // nothing left to delete
  // No value of that name: the key of the full path goes instead, unless it has sub-keys.
  EXPECT_FALSE(RegDelete(reg, RegRoot::CurrentUser, "K"));
  EXPECT_TRUE(RegDelete(reg, RegRoot::CurrentUser, "K\\Sub"));
  EXPECT_FALSE(reg.KeyExists(RegRoot::CurrentUser, "K\\Sub"));
  EXPECT_TRUE(RegDelete(reg, RegRoot::CurrentUser, "K"));
  EXPECT_EQ(RegReadText(reg, RegRoot::CurrentUser, "Missing\\Value"), "");
}

TEST(Registry, KeyPathsSplitOnlyAtRealBackslashes) {
  FileRegistry reg("");
  // 0x5C is the trail byte of this double-byte character; it does not split the path.
  const std::string name = "\x81\x5C" "name";
  RegWrite(reg, RegRoot::CurrentUser, "Key\\" + name, RegSz("v"));
  EXPECT_TRUE(reg.GetValue(RegRoot::CurrentUser, "Key", name));
}

TEST(Registry, AFailedFileWriteChangesNothing) {
  test::Sandbox box;
  ASSERT_TRUE(fs::WriteWhole(box / "blocker", "x"));
  FileRegistry reg(box / "blocker/registry.txt");  // its folder is a file: every write fails
  EXPECT_FALSE(RegWrite(reg, RegRoot::CurrentUser, "K\\V", RegSz("a")));
  EXPECT_EQ(RegReadText(reg, RegRoot::CurrentUser, "K\\V"), "");
}

TEST(Registry, ABrokenFileLoadsWhatItCan) {
  test::Sandbox box;
  ASSERT_TRUE(fs::WriteWhole(box / "r.txt",
                             "garbage\nV\tHKEY_NOWHERE\tK\tV\tREG_SZ\tx\nV\tHKEY_CURRENT_USER\tK\tV\tREG_BAD\tx\n"
                             "V\tHKEY_CURRENT_USER\tK\tGood\tREG_SZ\tyes%00\nV\tHKEY_CURRENT_USER\tK\n"));
  FileRegistry reg(box / "r.txt");
  EXPECT_EQ(RegReadText(reg, RegRoot::CurrentUser, "K\\Good"), "yes");
  EXPECT_FALSE(reg.GetValue(RegRoot::CurrentUser, "K", "V"));
}

}  // namespace
}  // namespace sg::sysint
