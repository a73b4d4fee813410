// Path resolution of the Windows host: what each way of naming a directory
// on the command line, in a profile or in a step of the walk comes to.
#include "run/host/win_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ResolveCase {
  const char* cwd;
  const char* path;
  const char* expected;  // "" where the path names nothing
};

class WinResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(WinResolveTest, ComesToOneAbsolutePath) {
  const ResolveCase& c = GetParam();
  EXPECT_EQ(WinResolve(c.cwd, c.path), c.expected) << c.path << " from " << c.cwd;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WinResolveTest,
    ::testing::Values(
        // Names below the current directory, with either separator, doubled
        // and trailing ones dropped.
        ResolveCase{"C:\\work\\tree", "sub", "C:\\work\\tree\\sub"},
        ResolveCase{"C:\\work\\tree", "sub/deeper\\x", "C:\\work\\tree\\sub\\deeper\\x"},
        ResolveCase{"C:\\work\\tree", "sub\\\\x\\", "C:\\work\\tree\\sub\\x"},
        ResolveCase{"C:\\work\\tree", "mon r\xc3\xa9pertoire",
                    "C:\\work\\tree\\mon r\xc3\xa9pertoire"},
        // Names are taken as they are stored, trailing dots and blanks too.
        ResolveCase{"C:\\work\\tree", "odd. ", "C:\\work\\tree\\odd. "},
        // "." and "..", never above the root.
        ResolveCase{"C:\\work\\tree", ".", "C:\\work\\tree"},
        ResolveCase{"C:\\work\\tree", "..", "C:\\work"},
        ResolveCase{"C:\\work\\tree", "..\\..\\..\\..", "C:\\"},
        ResolveCase{"C:\\work\\tree", "a\\..\\b\\.\\c", "C:\\work\\tree\\b\\c"},
        ResolveCase{"C:\\", "..", "C:\\"},
        // A lone separator, as the walk passes an empty first component:
        // the root of the current drive, not of any other.
        ResolveCase{"C:\\work\\tree", "/", "C:\\"}, ResolveCase{"C:\\work\\tree", "\\", "C:\\"},
        ResolveCase{"D:\\x", "\\data", "D:\\data"},
        // A drive alone is its root, not the drive's current directory.
        ResolveCase{"C:\\work\\tree", "D:", "D:\\"}, ResolveCase{"C:\\work\\tree", "d:", "D:\\"},
        ResolveCase{"C:\\work\\tree", "D:\\x\\..\\y", "D:\\y"},
        ResolveCase{"C:\\work\\tree", "D:rel", "D:\\rel"},
        // Shares, and the system's own prefixes.
        ResolveCase{"C:\\work", "\\\\srv\\share\\dir", "\\\\srv\\share\\dir"},
        ResolveCase{"C:\\work", "//srv/share/dir/..", "\\\\srv\\share\\"},
        ResolveCase{"\\\\srv\\share\\dir", "/", "\\\\srv\\share\\"},
        ResolveCase{"\\\\srv\\share\\dir", "..\\..\\..", "\\\\srv\\share\\"},
        ResolveCase{"\\\\srv\\share\\dir", "x", "\\\\srv\\share\\dir\\x"},
        ResolveCase{"C:\\work", "\\\\srv", ""}, ResolveCase{"C:\\work", "\\\\srv\\", ""},
        ResolveCase{"C:\\work", "\\\\?\\C:\\a\\b", "C:\\a\\b"},
        ResolveCase{"C:\\work", "\\\\.\\c:\\a", "C:\\a"},
        ResolveCase{"C:\\work", "\\\\?\\UNC\\srv\\share\\a", "\\\\srv\\share\\a"},
        ResolveCase{"C:\\work", "\\\\?\\Volume{1234}\\a\\..\\b", "\\\\?\\Volume{1234}\\b"},
        ResolveCase{"\\\\?\\Volume{1234}\\a", "\\", "\\\\?\\Volume{1234}\\"},
        // The current directory as the system reports it, made into the
        // same form.
        ResolveCase{"", "c:\\Users\\me\\", "C:\\Users\\me"}, ResolveCase{"", "relative", ""}));

TEST(WinPathTest, RootLengthOfEachKindOfRoot) {
  EXPECT_EQ(WinRootLength("C:\\"), 3u);
  EXPECT_EQ(WinRootLength("C:\\a\\b"), 3u);
  EXPECT_EQ(WinRootLength("\\\\srv\\share\\"), 12u);
  EXPECT_EQ(WinRootLength("\\\\srv\\share\\a"), 12u);
  EXPECT_EQ(WinRootLength("\\\\?\\Volume{1}\\a"), 14u);
  EXPECT_EQ(WinRootLength("\\\\srv\\share"), 0u);
  EXPECT_EQ(WinRootLength("C:"), 0u);
  EXPECT_EQ(WinRootLength("a\\b"), 0u);
}

TEST(WinPathTest, ExtendedFormOfEachKindOfRoot) {
  EXPECT_EQ(WinExtended("C:\\a b\\c"), "\\\\?\\C:\\a b\\c");
  EXPECT_EQ(WinExtended("C:\\"), "\\\\?\\C:\\");
  EXPECT_EQ(WinExtended("\\\\srv\\share\\a"), "\\\\?\\UNC\\srv\\share\\a");
  EXPECT_EQ(WinExtended("\\\\?\\Volume{1}\\a"), "\\\\?\\Volume{1}\\a");
}

}  // namespace
